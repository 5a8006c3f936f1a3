#pragma once
// The pieces of an FTP conversation that many scripts share: the login a session starts
// with, and one passive upload the server takes whole.

#include <QString>

#include "support/scripted_server.h"

namespace testsupport {

// 220, USER, 331, PASS, 230.
inline ScriptedServer& scriptLogin(ScriptedServer& srv, const QString& user = "bob",
                                   const QString& password = "pw") {
    return srv.greet("220 Ready")
        .expect("USER " + user)
        .reply("331 Password required")
        .expect("PASS " + password)
        .reply("230 Logged in");
}

// PASV (answered with the 227 template), STOR name, the data connection accepted, the
// opening reply, the data read to the client's close, 226.
inline ScriptedServer& scriptPassiveStore(
    ScriptedServer& srv, const QString& name, const QString& opening = "150 Ok",
    const QString& pasvReply = ScriptedServer::kPasvTemplate) {
    return srv.expect("PASV")
        .pasv(pasvReply)
        .expect("STOR " + name)
        .acceptData()
        .reply(opening)
        .awaitDataClose()
        .reply("226 Transfer complete");
}

}  // namespace testsupport
