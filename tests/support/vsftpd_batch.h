#pragma once
// vsftpd as the server of a whole batch: it takes anonymous uploads into its upload
// directory, and the configuration reaches it as the anonymous user, without a
// password. The batch tests of the job and of the window share it:
//
//   const auto vsftpd = testsupport::startVsftpdForBatch(cfg, {.implicitTls = true}, "ftps://");
//   if (!vsftpd) return;  // skipped (no vsftpd here) or failed (it did not start)
//   run();
//   ... vsftpd->uploadDirectory() ...

#include <gtest/gtest.h>

#include <QString>
#include <memory>

#include "config/config_class.h"
#include "support/vsftpd_peer.h"

namespace testsupport {

// vsftpd started with these options and anonymous uploads, and cfg's host (scheme and
// host and port), user and password set to reach it. Null when the test cannot go on:
// it is then marked skipped, where vsftpd cannot run here, or failed, where it did not
// start.
inline std::unique_ptr<VsftpdPeer> startVsftpdForBatch(config::TConfigClass& cfg,
                                                       VsftpdPeer::Options options = {},
                                                       const QString& scheme = {}) {
    if (const QString why = VsftpdPeer::unavailable(); !why.isEmpty()) {
        [&] { GTEST_SKIP() << why.toStdString(); }();
        return nullptr;
    }
    options.anonymousUpload = true;
    auto vsftpd = std::make_unique<VsftpdPeer>(options);
    if (!vsftpd->started()) {
        ADD_FAILURE() << "vsftpd did not start: " << vsftpd->log().toStdString();
        return nullptr;
    }
    cfg.SetFTPHostName(scheme + vsftpd->hostAndPort());
    cfg.SetFTPUserName(QStringLiteral("anonymous"));
    cfg.SetFTPPassword(QString());
    return vsftpd;
}

}  // namespace testsupport
