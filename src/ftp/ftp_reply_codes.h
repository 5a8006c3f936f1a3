#pragma once
// The FTP reply codes this client reads or gives, each named once, under the name RFC 959
// section 4.2 gives it (RFC 3659 and the MD5 extension add the answers of SIZE, MDTM,
// MLST and MD5, RFC 2228 the answer to AUTH). The client's own failures carry the same
// codes: 500 for a failure text of its own, 426 for a transfer cut off or aborted, 550
// for an action it could not take.

namespace ftp::reply {

constexpr int kServiceReadyInMinutes = 120;      // 120 Service ready in nnn minutes (220 follows)
constexpr int kDataConnectionAlreadyOpen = 125;  // 125 ... already open; transfer starting
constexpr int kFileStatusOkay = 150;      // 150 File status okay; about to open data connection
constexpr int kCommandOkay = 200;         // 200 Command okay
constexpr int kCommandSuperfluous = 202;  // 202 Command not implemented, superfluous at this site
constexpr int kSystemStatus = 211;        // 211 System status, or system help reply (FEAT)
constexpr int kFileStatus = 213;          // 213 File status (SIZE and MDTM answers)
constexpr int kSystemType = 215;          // 215 NAME system type
constexpr int kServiceReady = 220;        // 220 Service ready for new user
constexpr int kServiceClosing = 221;      // 221 Service closing control connection
constexpr int kDataConnectionOpen = 225;  // 225 Data connection open; no transfer in progress
constexpr int kClosingDataConnection = 226;        // 226 Closing data connection; action successful
constexpr int kEnteringPassiveMode = 227;          // 227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)
constexpr int kEnteringExtendedPassiveMode = 229;  // 229 (RFC 2428) ... (|||port|)
constexpr int kUserLoggedIn = 230;                 // 230 User logged in, proceed
constexpr int kSecurityDataExchangeComplete = 234;  // 234 (RFC 2228) AUTH accepted
constexpr int kFileActionOkay = 250;                // 250 Requested file action okay, completed
constexpr int kMd5Checksum = 251;                   // 251 the answer to MD5: name and digest
constexpr int kFileTimeSet = 253;  // 253 not in RFC 959: some servers' answer to MDTM with a time
constexpr int kPathnameCreated = 257;           // 257 "PATHNAME" created (also PWD's answer)
constexpr int kNeedPassword = 331;              // 331 User name okay, need password
constexpr int kNeedAccount = 332;               // 332 Need account for login
constexpr int kFileActionPending = 350;         // 350 ... pending further information
constexpr int kServiceNotAvailable = 421;       // 421 Service not available, closing
constexpr int kCannotOpenDataConnection = 425;  // 425 Can't open data connection
constexpr int kTransferAborted = 426;           // 426 Connection closed; transfer aborted
constexpr int kSyntaxError = 500;               // 500 Syntax error, command unrecognized
constexpr int kCommandNotImplemented = 502;     // 502 Command not implemented
constexpr int kActionNotTaken = 550;            // 550 Requested action not taken; file unavailable

// 150 or another 15x reply: the server opens the data connection for the transfer
// (some servers answer a transfer command with a 15x other than 150).
constexpr bool opensDataConnection(int code) {
    return code >= kFileStatusOkay && code < kFileStatusOkay + 10;
}

}  // namespace ftp::reply
