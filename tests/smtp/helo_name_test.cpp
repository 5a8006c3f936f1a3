// The name HELO and EHLO announce: the host's fully qualified name when it has one, or
// else the address literal of the connection's local end. A bare host name ("vm") is
// what mail servers set to check it refuse.
#include "smtp/helo_name.h"

#include "smtp_fixture.h"

namespace smtp {
namespace {

TEST(HeloName, AQualifiedDomainHasTwoLabelsAndNamesNoLoopbackHost) {
    const struct {
        const char* name;
        bool qualified;
    } cases[] = {
        {"vm", false},
        {"", false},
        {"vm.example.org", true},
        {"MAIL-1.Example.ORG", true},
        {"a.b", true},
        {"localhost", false},
        {"localhost.localdomain", false},
        {"LOCALHOST.example.org", false},
        {"localhost6.localdomain6", false},
        {"ip6-localhost.example", false},
        {"vm.localdomain", false},
        {"10.0.0.5", false},         // an address, not a name
        {"vm.", false},              // an empty last label
        {".example.org", false},     // an empty first label
        {"vm..example.org", false},  // an empty inner label
        {"-vm.example.org", false},  // a label may not begin with a hyphen
        {"vm-.example.org", false},  // nor end with one
        {"my_host.example", false},  // nor hold an underscore
        {"my host.example", false},  // nor a blank
        {"host.123abc", true},       // a last label of digits and letters is a name
        {"ümlaut.example", false},   // not an ASCII name as sent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isQualifiedDomain(QString::fromUtf8(c.name)), c.qualified);
    }
    EXPECT_FALSE(isQualifiedDomain(QString(64, u'a') + ".example")) << "a label of 64 octets";
    EXPECT_TRUE(isQualifiedDomain(QString(63, u'a') + ".example"));
}

TEST(HeloName, AnAddressLiteralIsBracketedAndTaggedForIPv6) {
    const struct {
        const char* address;
        const char* literal;
    } cases[] = {
        {"127.0.0.1", "[127.0.0.1]"},
        {"192.0.2.17", "[192.0.2.17]"},
        {"::1", "[IPv6:::1]"},
        {"2001:db8:0:0:0:0:0:1", "[IPv6:2001:db8::1]"},
        {"::ffff:192.0.2.17", "[192.0.2.17]"},  // an IPv4 address mapped into IPv6
        {"fe80::1%lo", "[IPv6:fe80::1]"},       // the zone is this host's own business
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(addressLiteral(QHostAddress(QString::fromLatin1(c.address))),
                  QString::fromLatin1(c.literal));
    }
    EXPECT_EQ(addressLiteral(QHostAddress()), QString());
}

TEST(HeloName, TheHostNameThenItsCanonicalNameThenTheLiteral) {
    const QHostAddress local(QStringLiteral("192.0.2.17"));
    const struct {
        platform::THostNames names;
        QHostAddress local;
        const char* announced;
    } cases[] = {
        {{"vm.example.org", "other.example.org"}, local, "vm.example.org"},
        {{"vm", "vm.example.org"}, local, "vm.example.org"},
        {{"vm", "vm"}, local, "[192.0.2.17]"},
        {{"vm", ""}, local, "[192.0.2.17]"},
        {{"vm", "localhost.localdomain"}, local, "[192.0.2.17]"},
        {{"localhost", "localhost"}, QHostAddress(QStringLiteral("::1")), "[IPv6:::1]"},
        {{"vm", ""}, QHostAddress(), "vm"},  // no connection to take an address from
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        EXPECT_EQ(heloName(c.names, c.local), QString::fromLatin1(c.announced));
    }
}

// The client on the wire, with the host's names given by the test instead of the system.
class HeloNameOnTheWire : public SmtpClientTest {
  protected:
    HeloNameOnTheWire() { client.SignOn.clear(); }
    ~HeloNameOnTheWire() override { platform::setLocalHostNamesSource({}); }
    void hostIs(const QString& hostName, const QString& canonicalName) {
        platform::setLocalHostNamesSource([=] {
            return platform::THostNames{hostName, canonicalName};
        });
    }
};

TEST_F(HeloNameOnTheWire, AShortHostNameGivesTheLocalAddressLiteralForHeloAndEhlo) {
    hostIs("vm", "vm");
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("EHLO [127.0.0.1]").reply("250 mail.test");
    server.expect("HELO [127.0.0.1]").reply("250 mail.test");
    EXPECT_EQ(run([&] { client.Ehlo(); }).code, 0) << server.report();
    EXPECT_EQ(run([&] { client.Helo(); }).code, 0) << server.report();
    EXPECT_TRUE(server.unexpected().isEmpty()) << server.report();
}

TEST_F(HeloNameOnTheWire, AQualifiedNameIsAnnouncedAsItIs) {
    const struct {
        const char* hostName;
        const char* canonicalName;
        const char* command;
    } cases[] = {
        {"vm", "vm.example.org", "EHLO vm.example.org"},
        {"mail.example.org", "", "EHLO mail.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        hostIs(c.hostName, c.canonicalName);
        testsupport::ScriptedServer srv;
        client.Port = QString::number(srv.port());
        srv.greet(kGreeting).expect(c.command).reply("250 mail.test");
        EXPECT_EQ(run([&] { client.Connect(); }).code, 0);
        EXPECT_EQ(run([&] { client.Ehlo(); }).code, 0) << srv.report();
        EXPECT_EQ(srv.received(), QStringList{c.command});
        client.Abort();
    }
}

TEST_F(HeloNameOnTheWire, ASignOnThatIsSetStillWins) {
    hostIs("vm", "vm");
    client.SignOn = "client.test";
    ASSERT_NO_FATAL_FAILURE(connectClient());
    server.expect("HELO client.test").reply("250 mail.test");
    EXPECT_EQ(run([&] { client.Helo(); }).code, 0) << server.report();
}

// The system's own names: a qualified one when the host has it, and the lookup of the
// canonical name ends within the wait it is given.
TEST(HostNames, TheSystemsNamesComeWithinTheWait) {
    const auto start = std::chrono::steady_clock::now();
    const platform::THostNames names = platform::localHostNames(std::chrono::milliseconds(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(names.hostName, QString::fromLocal8Bit(name));
    const QString announced = heloName(names, QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(isQualifiedDomain(announced) || announced == "[127.0.0.1]")
        << announced.toStdString();
}

}  // namespace
}  // namespace smtp
