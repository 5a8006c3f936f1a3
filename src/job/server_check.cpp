// The last look at the server before local files are deleted. Right after its upload a
// file may look whole and still be lost later in the run: another run of the batch, or
// another client, sends a file of that name again and the server cuts its copy short;
// a server that ignores letter case keeps "Report.csv" and "report.csv" as one file,
// the second upload over the first. So once every upload is done, and just before QUIT
// (the deletion follows it in the report phase), the remote directory is read once: an
// MLSD listing where FEAT offers it, else SIZE for each file. The listing stays in
// memory; nothing is written to the local directory, whose files are the batch's.

#include <QSet>

#include "ftp/ftp_reply_codes.h"
#include "job/ftp_job.h"
#include "job/remote_listing.h"
#include "job/report_text.h"

namespace job {

namespace {

QString quotedNames(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) quoted << u'"' + name + u'"';
    return quoted.join(QStringLiteral(" and "));
}

}  // namespace

void TFtpJob::VerifyOnServer() {
    QStringList names;
    for (const QString& name : FFileList.Items())
        if (FUploadedStamps.contains(name)) names << name;
    if (names.isEmpty()) return;

    std::optional<QHash<QString, RemoteEntry>> listing;
    if (ServerOffersMlsd())
        if (const std::optional<QStringList> lines = ReadListing(&ftp::TFtpClient::Mlsd))
            listing = parseMlsdListing(*lines);

    // Names that differ only in case are kept unless the server lists each of them
    // under its own exact name: SIZE alone cannot tell, as such a server answers it for
    // both names with the one file it keeps.
    QSet<QString> kept;
    const QList<QStringList> groups = caseOnlyDifferences(names);
    if (!groups.isEmpty()) {
        std::optional<QSet<QString>> held;
        if (listing) {
            held = QSet<QString>(listing->keyBegin(), listing->keyEnd());
        } else if (const std::optional<QStringList> lines = ReadListing(&ftp::TFtpClient::Ls)) {
            held = QSet<QString>(lines->begin(), lines->end());
        }
        for (const QStringList& group : groups) {
            const bool apart =
                held && std::all_of(group.begin(), group.end(),
                                    [&](const QString& name) { return held->contains(name); });
            if (apart) continue;
            FErrorLog << kOneFileOnServer.arg(quotedNames(group));
            for (const QString& name : group) kept.insert(name);
        }
    }

    for (const QString& name : names) {
        if (kept.contains(name)) continue;
        const std::int64_t localSize = FUploadedStamps.value(name).Size;
        if (listing) {
            // A name the listing does not show as it was sent (a server that writes
            // names in its own encoding) and an entry without its size are asked with
            // SIZE under the name sent; an entry of that exact name decides.
            const auto entry = listing->constFind(name);
            if (entry != listing->constEnd() && !entry->isFile) {
                FErrorLog << kNotAFileOnServer.arg(name);
                continue;
            }
            if (entry != listing->constEnd() && entry->size) {
                if (*entry->size != localSize)
                    FErrorLog << kArrivedIncomplete.arg(name).arg(*entry->size).arg(localSize);
                continue;
            }
        }
        ArrivedWhole(name, localSize);
    }
}

// MLSD is part of what FEAT calls MLST (RFC 3659 section 7.8). A server without FEAT
// refuses it and stays.
bool TFtpJob::ServerOffersMlsd() {
    return CallForCheck(&ftp::TFtpClient::Feat) && ftpMain.ServerFeatures().contains(ftp::featMlst);
}

// The session of the look may have ended after the last upload: it is made again. A
// time limit that runs out here is a line of the report of its own (SIZE's own line
// names it), since the lines that follow from it only say that the session is gone.
bool TFtpJob::CallForCheck(bool (ftp::TFtpClient::*request)()) {
    const QString goingOn = kReconnectedToVerify.arg(FServerLabel);
    QString reason;
    const bool done = CallOnSession(request, goingOn, goingOn, reason);
    if (!done && request != &ftp::TFtpClient::Size && !ftpMain.TimeLimitText().isEmpty())
        FErrorLog << ftpMain.TimeLimitText();
    return done;
}

std::optional<QStringList> TFtpJob::ReadListing(bool (ftp::TFtpClient::*request)()) {
    QStringList lines;
    const QString hostFileName = ftpMain.HostFileName();
    // The whole directory, line by line into memory, never into a local file.
    struct Restore {
        ftp::TFtpClient& client;
        QString hostFileName;
        ~Restore() {
            client.OnDisplayFile = nullptr;
            client.SetDisplayFileFlag(false);
            client.SetHostFileName(hostFileName);
        }
    } restore{ftpMain, hostFileName};
    ftpMain.SetHostFileName(QString());
    ftpMain.SetDisplayFileFlag(true);
    ftpMain.OnDisplayFile = [&lines](ftp::TCustomFtpCli*, QString& line) { lines << line; };
    if (!CallForCheck(request)) return std::nullopt;
    return lines;
}

// A 226 says the server's side of the transfer ended well, not that the file it keeps
// is whole: a full disk or a quota can cut it short on some servers. Before a local
// file may be deleted, the size the server holds must be the size that was sent.
bool TFtpJob::ArrivedWhole(const QString& name, std::int64_t localSize) {
    if (FSizeUnknown) return true;
    ftpMain.SetHostFileName(name);
    const bool answered = CallForCheck(&ftp::TFtpClient::Size);
    if (answered) {
        if (ftpMain.RemoteSize() == localSize) return true;
        FErrorLog << kArrivedIncomplete.arg(name).arg(ftpMain.RemoteSize()).arg(localSize);
        return false;
    }
    // The component's own failures use 500 too, but they drop the connection; a server
    // that does not know the command answers and stays.
    const int code = ftpMain.ReplyCode();
    if (ftpMain.Connected() &&
        (code == ftp::reply::kSyntaxError || code == ftp::reply::kCommandNotImplemented)) {
        FSizeUnknown = true;
        FView.AddLogLine(kSizeUnknown);
        return true;
    }
    FErrorLog << kSizeNotVerified.arg(name, FailureReason());
    return false;
}

}  // namespace job
