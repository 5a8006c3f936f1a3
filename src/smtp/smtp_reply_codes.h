#pragma once
// The SMTP reply codes this client reads or gives, each named once, under the name
// RFC 5321 section 4.2 gives it (AUTH's replies from RFC 4954). The client's own failure
// texts carry 500; an aborted sequence ends with 426, which SMTP does not define: it is
// this client's code for "Operation aborted", the same as its FTP client's.

namespace smtp::reply {

constexpr int kServiceReady = 220;             // 220 <domain> Service ready
constexpr int kServiceClosing = 221;           // 221 <domain> Service closing transmission channel
constexpr int kAuthenticationSucceeded = 235;  // 235 Authentication successful
constexpr int kActionOkay = 250;               // 250 Requested mail action okay, completed
constexpr int kUserNotLocalWillForward = 251;  // 251 User not local; will forward
constexpr int kServerChallenge = 334;          // 334 <base64 challenge> (AUTH)
constexpr int kStartMailInput = 354;           // 354 Start mail input; end with <CRLF>.<CRLF>
constexpr int kOperationAborted = 426;         // the client's own: a sequence was aborted
constexpr int kSyntaxError = 500;              // 500 Syntax error, command unrecognized
constexpr int kParameterNotImplemented = 504;  // 504 Command parameter not implemented

}  // namespace smtp::reply
