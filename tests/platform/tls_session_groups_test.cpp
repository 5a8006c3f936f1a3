// The groups a ClientHello offers, read from the bytes the library really writes, and
// the reordering that puts one of them first without adding any.
#include "platform/tls_session_groups.h"

#include <gtest/gtest.h>

#include "platform/tls_session.h"

using namespace platform;

namespace {

constexpr int kRecordHeader = 5;  // content type, version, length

// The ClientHello a client engine of a context with these groups sends first.
QByteArray clientHelloFor(const QByteArray& groups) {
    QString problem;
    const auto context = TTlsContext::Client(problem);
    EXPECT_TRUE(context) << problem.toStdString();
    if (!context) return {};
    EXPECT_TRUE(context->SetGroups(groups));
    TTlsClientOptions options;
    options.HostName = QStringLiteral("localhost");
    TTlsSession client(context, options);
    client.Start();
    const QByteArray record = client.TakeCiphertext();
    EXPECT_GT(record.size(), kRecordHeader);
    return record.mid(kRecordHeader);
}

std::vector<std::uint16_t> groupsOf(const QByteArray& message, qsizetype len = -1) {
    return clientHelloGroups(reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<std::size_t>(len < 0 ? message.size() : len));
}

TEST(TlsSessionGroups, ReadsTheGroupsOfARealClientHelloInTheirOrder) {
    const struct {
        const char* configured;
        std::vector<std::uint16_t> offered;
    } cases[] = {
        {"P-384:X25519:P-256", {24, 29, 23}},
        {"P-384:P-521:P-256:X25519", {24, 25, 23, 29}},
        {"X25519", {29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(groupsOf(clientHelloFor(c.configured)), c.offered);
    }
}

TEST(TlsSessionGroups, AnythingButAWholeClientHelloGivesNoGroups) {
    const QByteArray hello = clientHelloFor("P-384:X25519:P-256");
    ASSERT_EQ(groupsOf(hello).size(), 3u);
    for (qsizetype len = 0; len < hello.size(); ++len) {
        SCOPED_TRACE(len);
        ASSERT_TRUE(groupsOf(hello, len).empty()) << "a ClientHello cut short";
    }
    QByteArray other = hello;
    other[0] = 2;  // a ServerHello
    EXPECT_TRUE(groupsOf(other).empty());
    EXPECT_TRUE(clientHelloGroups(nullptr, 10).empty());

    // Hand-made: no extensions at all; a supported_groups list of an odd length; one
    // whose list claims more than its extension holds.
    const auto hand = [](const QByteArray& extensions) {
        QByteArray body = QByteArray("\x03\x03", 2) + QByteArray(32, 'r') + QByteArray("\x00", 1) +
                          QByteArray("\x00\x02\x13\x01", 4) + QByteArray("\x01\x00", 2);
        if (!extensions.isNull()) {
            body += char(extensions.size() >> 8);
            body += char(extensions.size() & 0xff);
            body += extensions;
        }
        QByteArray m("\x01", 1);
        m += char(0);
        m += char(body.size() >> 8);
        m += char(body.size() & 0xff);
        return m + body;
    };
    EXPECT_TRUE(groupsOf(hand(QByteArray())).empty());
    EXPECT_EQ(groupsOf(hand(QByteArray("\x00\x0a\x00\x04\x00\x02\x00\x17", 8))),
              (std::vector<std::uint16_t>{23}))
        << "the hand-made form itself is read";
    EXPECT_TRUE(groupsOf(hand(QByteArray("\x00\x0a\x00\x05\x00\x03\x00\x17\x00", 9))).empty());
    EXPECT_TRUE(groupsOf(hand(QByteArray("\x00\x0a\x00\x04\x00\x04\x00\x17", 8))).empty());
}

TEST(TlsSessionGroups, PuttingAGroupFirstOnlyReordersTheList) {
    const QList<QByteArray> system{"secp384r1", "secp521r1", "secp256r1", "x25519"};
    const struct {
        const char* first;
        QList<QByteArray> ordered;  // empty: leave the list as it is
    } cases[] = {
        {"secp256r1", {"secp256r1", "secp384r1", "secp521r1", "x25519"}},
        {"x25519", {"x25519", "secp384r1", "secp521r1", "secp256r1"}},
        {"secp384r1", {"secp384r1", "secp521r1", "secp256r1", "x25519"}},
        {"ffdhe2048", {}},  // not the system's: never added
        {"SECP256R1", {}},  // names are the library's own, compared as they are
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(groupsWithFirst(system, c.first), c.ordered);
    }
    EXPECT_TRUE(groupsWithFirst({}, "secp256r1").isEmpty());
}

}  // namespace
