#pragma once
// The small explicit FTPS server of tests/support/peers/ccc_ftp_server.py (Python's ssl
// module), started with the test certificate for localhost and the answers a test asks
// for: CCC (and whether the server hangs up after it), PBSZ and PROT.

#include <QString>
#include <QStringList>

#include "support/peer_servers.h"
#include "support/test_certificates.h"

namespace ftptest {

struct TlsControlAnswers {
    QString ccc;  // empty: the script's 200
    bool hangUpAfterCcc = false;
    QString pbsz;  // empty: "200 PBSZ=0"
    QString prot;  // empty: 200, and PROT P protects the data connections
};

class TlsControlPeer : public testsupport::PeerProcess {
  public:
    using Answers = TlsControlAnswers;

    explicit TlsControlPeer(const Answers& answers = {}) {
        const testsupport::TestServerCertificate cert = testsupport::testCertificates().localhost();
        QStringList args{QStringLiteral("--tls-cert"), cert.cert, QStringLiteral("--tls-key"),
                         cert.key};
        if (!answers.ccc.isEmpty()) args << QStringLiteral("--ccc-reply") << answers.ccc;
        if (answers.hangUpAfterCcc) args << QStringLiteral("--hang-up-after-ccc");
        if (!answers.pbsz.isEmpty()) args << QStringLiteral("--pbsz-reply") << answers.pbsz;
        if (!answers.prot.isEmpty()) args << QStringLiteral("--prot-reply") << answers.prot;
        start(testsupport::peerScript(QStringLiteral("ccc_ftp_server.py")), args);
    }
    // The commands the server read, each with the protection it came under.
    QStringList commands() const {
        QStringList out;
        for (const QString& line : log().split('\n'))
            if (line.startsWith("TLS: ") || line.startsWith("PLAIN: ")) out << line;
        return out;
    }
};

}  // namespace ftptest
