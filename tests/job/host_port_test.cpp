// Host settings with and without a port.
#include "job/host_port.h"

#include <gtest/gtest.h>

namespace {

struct HostPortCase {
    const char* setting;
    const char* host;
    const char* port;
};

class SplitHostPort : public ::testing::TestWithParam<HostPortCase> {};

TEST_P(SplitHostPort, GivesTheClientItsHostAndPort) {
    const HostPortCase& c = GetParam();
    const job::HostPort hp = job::splitHostPort(c.setting, "ftp");
    EXPECT_EQ(hp.host, c.host) << c.setting;
    EXPECT_EQ(hp.port, c.port) << c.setting;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SplitHostPort,
    ::testing::Values(
        // Without a colon the whole setting is the host, on the default port.
        HostPortCase{"ftp.example.com", "ftp.example.com", "ftp"}, HostPortCase{"", "", "ftp"},
        HostPortCase{"ftp.example.com:2121", "ftp.example.com", "2121"},
        HostPortCase{"127.0.0.1:2525", "127.0.0.1", "2525"}, HostPortCase{"host:1", "host", "1"},
        HostPortCase{"host:65535", "host", "65535"},
        // Not a port: the whole text stays the host, and its lookup reports the fault.
        HostPortCase{"host:", "host:", "ftp"}, HostPortCase{"host:0", "host:0", "ftp"},
        HostPortCase{"host:65536", "host:65536", "ftp"},
        HostPortCase{"host:021210", "host:021210", "ftp"},
        HostPortCase{"host:21a", "host:21a", "ftp"}, HostPortCase{"host:-21", "host:-21", "ftp"},
        HostPortCase{":21", ":21", "ftp"},
        // IPv6: bare addresses end in digits too, so only the bracketed form has a port.
        HostPortCase{"::1", "::1", "ftp"}, HostPortCase{"fe80::21", "fe80::21", "ftp"},
        HostPortCase{"[::1]:2121", "::1", "2121"}, HostPortCase{"[]:21", "[]:21", "ftp"},
        HostPortCase{"[2001:db8::1]", "2001:db8::1", "ftp"}, HostPortCase{"[]", "[]", "ftp"}));

TEST(SplitHostPortDefault, KeepsTheGivenDefaultPort) {
    EXPECT_EQ(job::splitHostPort("mail.example.com", "smtp").port, "smtp");
    EXPECT_EQ(job::splitHostPort("mail.example.com:587", "smtp").port, "587");
}

TEST(ServerSetting, SchemeChoosesTlsAndItsDefaultPort) {
    using job::TlsChoice;
    const struct {
        bool mail;
        const char* setting;
        const char* host;
        const char* port;
        TlsChoice tls;
    } cases[] = {
        {true, "mail.example.com", "mail.example.com", "smtp", TlsChoice::None},
        {true, "mail.example.com:2525", "mail.example.com", "2525", TlsChoice::None},
        {true, "starttls://mail.example.com", "mail.example.com", "587", TlsChoice::Explicit},
        {true, "STARTTLS://mail.example.com:25", "mail.example.com", "25", TlsChoice::Explicit},
        {true, "smtps://mail.example.com", "mail.example.com", "465", TlsChoice::Implicit},
        {true, "smtps://[::1]:4650", "::1", "4650", TlsChoice::Implicit},
        // A scheme of the other protocol is no scheme here: the lookup of that name fails,
        // and nothing goes out in plain text to a server meant to speak TLS.
        {true, "ftps://mail.example.com", "ftps://mail.example.com", "smtp", TlsChoice::None},
        {false, "ftp.example.com", "ftp.example.com", "ftp", TlsChoice::None},
        {false, "ftpes://ftp.example.com", "ftp.example.com", "21", TlsChoice::Explicit},
        {false, "ftpes://[2001:db8::1]", "2001:db8::1", "21", TlsChoice::Explicit},
        {false, "ftps://ftp.example.com", "ftp.example.com", "990", TlsChoice::Implicit},
        {false, "FtPs://127.0.0.1:2990", "127.0.0.1", "2990", TlsChoice::Implicit},
        {false, "starttls://ftp.example.com", "starttls://ftp.example.com", "ftp", TlsChoice::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const job::ServerSetting s = c.mail ? job::mailServerSetting(c.setting, "smtp")
                                            : job::ftpServerSetting(c.setting, "ftp");
        EXPECT_EQ(s.server.host, c.host);
        EXPECT_EQ(s.server.port, c.port);
        EXPECT_EQ(s.tls, c.tls);
    }
}

}  // namespace
