#pragma once
// The two texts that name a data connection's address on the control connection
// (RFC 959, section 4.1.2): the argument of PORT that the client announces, and the
// 227 reply to PASV that the server announces, "h1,h2,h3,h4,p1,p2".

#include <QString>
#include <cstdint>
#include <stdexcept>

namespace ftp {

// Raised when a number field of a reply is not a number (an invalid_argument, which
// failure texts name "EConvertError").
class EConvertError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The ordinary text-to-integer conversion: leading blanks skipped, one optional sign,
// decimal digits to the end, within 32 bits; anything else (empty text included)
// raises EConvertError.
std::int32_t strToInt(const QString& text);

struct TPassiveAddress {
    QString Addr;        // the four address fields joined with ".", not converted
    std::uint16_t Port;  // p1 * 256 + p2, reduced to 16 bits
};

// Reads "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)". The address fields are taken
// as text; the two port fields must convert. A reply that cannot be read so (no
// parentheses, say) is scanned for six numbers of 0..255 separated by commas anywhere
// after its code; when there are none, EConvertError.
TPassiveAddress parsePassiveReply(const QString& reply);

// The PORT command for a listener on dataPort. A control connection to 127.0.0.1 is
// answered with the loopback address; otherwise the control connection's own local
// address is announced. Addresses in host byte order.
QString portCommandText(std::uint32_t controlPeerAddr, std::uint32_t controlLocalAddr,
                        std::uint16_t dataPort);

}  // namespace ftp
