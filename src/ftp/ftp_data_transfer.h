#pragma once
// TDataTransfer: the state of the FTP client's data side in one place: how far each
// direction has come, the data connection's TLS, a STOR sent ahead with its PASV, the
// restart position the server holds, and why the running transfer cannot have arrived
// whole. The client owns one (TCustomFtpCli::FTransfer); tests read it through
// TCustomFtpCli::DataTransfer().

#include <QString>

#include "ftp/ftp_types.h"

namespace ftp {

// Which way the running (or last) transfer goes: a STOR or APPE, or a RETR, LIST, NLST
// or MLSD. Set when its step begins, and read at its ends, which may come after another
// command (a QUIT sent by hand) has become the current step.
enum TTransferDirection { tdUpload, tdDownload };

// How far a download (RETR, LIST, NLST, MLSD) has come. Its two ends, the data
// connection's close and the server's final reply, come in either order.
enum TDownloadPhase {
    dnWaiting,  // the command went out; no 1xx yet and the data connection is open or awaited
    dnCleared,  // the server answered 150 or 125: the data flows
    dnClosed    // the data connection has closed
};

// TLS on a data connection under PROT P. Nothing is carried before the handshake, and
// the handshake starts only when both the connection is up and the transfer command has
// its 1xx (servers answer it only then), in whichever order those two come.
enum TDataTlsState {
    dtlsWaiting,    // neither the connection nor the 1xx yet
    dtlsAnswered,   // the 1xx came first; the connection is awaited
    dtlsHeld,       // the connection is up and held; the 1xx is awaited
    dtlsReady,      // both are in; the handshake starts once the socket is connected
    dtlsHandshake,  // the handshake runs
    dtlsDone,       // the handshake ended (a failure is recorded as lost data)
    dtlsClear       // the session has no PROT P: the connection carries data as it is
};

// A STOR (or APPE) sent in the same write as its PASV (ftp_store_ahead.cpp).
enum TStoreAhead {
    saNone,           // nothing went ahead
    saPrepared,       // the port step prepared the upload; its command is not out yet
    saSentUnclaimed,  // the command went out; the upload step has not taken it yet
    saSent,           // the command went out and its upload step runs; its reply is due
    saAnswered        // the command that went ahead has had its final reply
};

// The REST position as the server may hold it.
enum TRestartState {
    rsNone,       // the server holds no position
    rsAccepted,   // REST was answered 350: the next RETR, STOR or APPE starts there
    rsServerHeld  // the server may hold a position the client will not start at: the next
                  // RETR, STOR or APPE sends REST 0 first
};

struct TDataTransfer {
    TTransferDirection direction = tdUpload;
    TUploadPhase upload = upWaiting;
    TDownloadPhase download = dnWaiting;
    TDataTlsState tls = dtlsWaiting;
    TStoreAhead storeAhead = saNone;
    TRestartState restart = rsNone;
    bool append = false;           // the upload is an APPE
    bool finalReplyIn = false;     // the final reply of the transfer's command is in
    bool earlyConnection = false;  // the server connected before the handler was set
    // The data socket's TLS state belongs to this control connection (a handshake of
    // this session ran on it), so its session may be offered again.
    bool socketTlsOfSession = false;
    QString uploadIncomplete;    // why the upload cannot have arrived whole; empty: nothing lost
    QString downloadIncomplete;  // the same for a download

    // Why the running transfer cannot have arrived whole; empty when nothing was lost.
    QString& Incomplete() {
        return direction == tdDownload ? downloadIncomplete : uploadIncomplete;
    }
    const QString& Incomplete() const {
        return direction == tdDownload ? downloadIncomplete : uploadIncomplete;
    }

    // The data connection may carry data: TLS is in place on it, or not asked for.
    bool DataChannelReady() const {
        return tls != dtlsHeld && tls != dtlsReady && tls != dtlsHandshake;
    }
    // The port step ran PrepareUpload for the upload step, which has not taken it yet.
    bool UploadPrepared() const {
        return storeAhead == saPrepared || storeAhead == saSentUnclaimed;
    }
    // This upload's command went out right behind its PASV.
    bool StoreWentAhead() const {
        return storeAhead == saSentUnclaimed || storeAhead == saSent || storeAhead == saAnswered;
    }
    // ... and its final reply has not been read yet.
    bool StoreReplyDue() const { return storeAhead == saSentUnclaimed || storeAhead == saSent; }
    // The upload step takes what the port step prepared: true when there was something.
    bool TakePreparedUpload() {
        if (storeAhead == saPrepared)
            storeAhead = saNone;
        else if (storeAhead == saSentUnclaimed)
            storeAhead = saSent;
        else
            return false;
        return true;
    }
    void StoreReplyRead() {
        if (StoreReplyDue()) storeAhead = saAnswered;
    }
    // A RETR, STOR or APPE went out: it took whatever position the server held.
    void ServerPositionTaken() {
        if (restart == rsServerHeld) restart = rsNone;
    }
    // The accepted position will not be used: the server may still hold it.
    bool DropAcceptedPosition() {
        if (restart != rsAccepted) return false;
        restart = rsServerHeld;
        return true;
    }
};

}  // namespace ftp
