// quillon-config-tool: writes or shows a job configuration file from a script, with the
// same configuration code the editor and the batch use. scripts/demo.sh writes its Demo
// configuration with it; an administrator can do the same for a machine without a
// display.
//
//   quillon-config-tool write <file> [--ftp-host H] [--ftp-remote-directory D] ...
//   quillon-config-tool show <file>
//   quillon-config-tool trust <host:port> [--starttls|--implicit|--explicit]
//   quillon-config-tool --help | --version
//
// Passwords are taken from the environment variables QUILLON_FTP_PASSWORD and
// QUILLON_SMTP_PASSWORD, never from the command line, which every user of the machine
// can read; "show" prints them as "***".
//
// A value is stored exactly as given or not at all: one that does not fit its field
// (50 characters, 255 for the local directory) or holds a character outside Latin-1 is
// refused with a line naming the option, the field and the limit, the file is left as
// it was, and the exit status is 2.
//
// "trust" shows the certificate a TLS server presents and, after a yes on standard
// input, trusts it for that host and port (trust_command.h): --implicit (the default)
// for TLS from the first byte, --starttls for a mail server's STARTTLS, --explicit for
// an FTP server's AUTH TLS.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

#include "certificate_fetch.h"
#include "config/config_class.h"
#include "config/field_text.h"
#include "config/user_key.h"
#include "platform/private_directory.h"
#include "trust_command.h"

namespace {

using config::TConfigRecord;

// The capacity of a record field, in characters.
#define QUILLON_CAPACITY(field) decltype(TConfigRecord::field)::kCapacity

struct TextOption {
    const char* name;
    const char* help;
    void (config::TConfigClass::*set)(const QString&);
    QString (config::TConfigClass::*get)() const;
    const char* field;  // the record field it is stored in
    int capacity;
};

const TextOption kTextOptions[] = {
    {"ftp-host", "FTP server, optionally host:port", &config::TConfigClass::SetFTPHostName,
     &config::TConfigClass::FTPHostName, "FTPHostName", QUILLON_CAPACITY(FTPHostName)},
    {"ftp-remote-directory", "directory on the FTP server",
     &config::TConfigClass::SetFTPRemoteDirectory, &config::TConfigClass::FTPRemoteDirectory,
     "FTPRemoteDirectory", QUILLON_CAPACITY(FTPRemoteDirectory)},
    {"ftp-user", "FTP login name", &config::TConfigClass::SetFTPUserName,
     &config::TConfigClass::FTPUserName, "FTPUserName", QUILLON_CAPACITY(FTPUserName)},
    {"smtp-host", "mail server for the report, optionally host:port",
     &config::TConfigClass::SetSMTPHostName, &config::TConfigClass::SMTPHostName, "SMTPHostName",
     QUILLON_CAPACITY(SMTPHostName)},
    {"smtp-email", "report recipient, also its sender", &config::TConfigClass::SetSMTPEMailAddress,
     &config::TConfigClass::SMTPEMailAddress, "SMTPEMailAddress",
     QUILLON_CAPACITY(SMTPEMailAddress)},
    {"smtp-subject", "beginning of the subject; the date follows it directly",
     &config::TConfigClass::SetSMTPSubject, &config::TConfigClass::SMTPSubject, "SMTPSubject",
     QUILLON_CAPACITY(SMTPSubject)},
    {"smtp-user", "SMTP login name; blank means no authentication",
     &config::TConfigClass::SetSMTPUserName, &config::TConfigClass::SMTPUserName, "SMTPUserName",
     QUILLON_CAPACITY(SMTPUserName)},
    {"local-directory", "local directory whose files are uploaded",
     &config::TConfigClass::SetLocalDirectory, &config::TConfigClass::LocalDirectory,
     "LocalDirectory", QUILLON_CAPACITY(LocalDirectory)},
};

struct PasswordVariable {
    const char* name;
    void (config::TConfigClass::*set)(const QString&);
    const char* field;
    int capacity;
};

constexpr char kFtpPasswordVariable[] = "QUILLON_FTP_PASSWORD";
constexpr char kSmtpPasswordVariable[] = "QUILLON_SMTP_PASSWORD";

const PasswordVariable kPasswordVariables[] = {
    {kFtpPasswordVariable, &config::TConfigClass::SetFTPPassword, "FTPPassword",
     QUILLON_CAPACITY(FTPPassword)},
    {kSmtpPasswordVariable, &config::TConfigClass::SetSMTPPassword, "SMTPPassword",
     QUILLON_CAPACITY(SMTPPassword)},
};

#undef QUILLON_CAPACITY

constexpr int kExitFailed = 1;
// A value was refused because the configuration cannot hold it as given.
constexpr int kExitValueRefused = 2;

void tell(const QString& text) {
    QTextStream(stderr) << "quillon-config-tool: " << text << Qt::endl;
}

int fail(const QString& text) {
    tell(text);
    return kExitFailed;
}

// One line per value that would be stored as something other than it is.
QStringList refusedValues(const QCommandLineParser& args) {
    QStringList refusals;
    for (const TextOption& o : kTextOptions)
        if (args.isSet(o.name))
            refusals << config::fieldValueRefusal(QStringLiteral("--") + QLatin1String(o.name),
                                                  o.field, o.capacity, args.value(o.name), false);
    for (const PasswordVariable& v : kPasswordVariables)
        refusals << config::fieldValueRefusal(QLatin1String(v.name), v.field, v.capacity,
                                              qEnvironmentVariable(v.name), true);
    refusals.removeAll(QString());
    return refusals;
}

// The configuration folder holds the key the passwords are protected with; one that
// others may write to is named before anything is stored in it.
void warnAboutConfigurationFolder() {
    const QString warning =
        platform::writableByOthersWarning(QFileInfo(config::userKeyFilePath()).path());
    if (!warning.isEmpty()) tell(warning);
}

int write(const QCommandLineParser& args, const QString& file) {
    warnAboutConfigurationFolder();
    const QStringList refusals = refusedValues(args);
    if (!refusals.isEmpty()) {
        for (const QString& line : refusals) tell(line);
        tell(QStringLiteral("nothing was written to %1.").arg(file));
        return kExitValueRefused;
    }
    config::TConfigClass cfg;
    cfg.FileName = file;
    for (const TextOption& o : kTextOptions)
        if (args.isSet(o.name)) (cfg.*o.set)(args.value(o.name));
    cfg.SetPassiveMode(args.isSet("passive"));
    cfg.SetDeleteLocalFiles(args.isSet("delete-local-files"));
    for (const PasswordVariable& v : kPasswordVariables) (cfg.*v.set)(qEnvironmentVariable(v.name));
    // The reason: a password that cannot be protected, or the file and the system's
    // reason ("Unable to write to Nightly: No space left on device").
    if (!cfg.Save()) return fail(cfg.SaveProblem());
    return 0;
}

int show(const QString& file) {
    config::TConfigClass cfg;
    cfg.FileName = file;
    if (!QFileInfo::exists(file)) return fail(QStringLiteral("no file %1").arg(file));
    cfg.Load();
    QTextStream out(stdout);
    for (const TextOption& o : kTextOptions) out << o.name << ": " << (cfg.*o.get)() << '\n';
    out << "ftp-password: " << (cfg.FTPPassword().isEmpty() ? "" : "***") << '\n';
    out << "smtp-password: " << (cfg.SMTPPassword().isEmpty() ? "" : "***") << '\n';
    out << "passive: " << (cfg.PassiveMode() ? "yes" : "no") << '\n';
    out << "delete-local-files: " << (cfg.DeleteLocalFiles() ? "yes" : "no") << '\n';
    if (!cfg.PasswordProblem().isEmpty()) out << "problem: " << cfg.PasswordProblem() << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // --version prints "quillon-config-tool <version>", whatever name the tool was run by.
    QCoreApplication::setApplicationName(QStringLiteral("quillon-config-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    QCommandLineParser args;
    args.setApplicationDescription(
        QStringLiteral("Writes or shows a Quillon job configuration file, or trusts a server's\n"
                       "TLS certificate.\n"
                       "Passwords come from the environment: %1, %2.")
            .arg(kFtpPasswordVariable, kSmtpPasswordVariable));
    args.addHelpOption();
    args.addVersionOption();
    args.addPositionalArgument("command", "write, show or trust");
    args.addPositionalArgument("file",
                               "the configuration file (its name is the configuration's), "
                               "or host:port for trust");
    for (const TextOption& o : kTextOptions)
        args.addOption(QCommandLineOption(o.name, o.help, "text"));
    args.addOption(QCommandLineOption("passive", "passive FTP data connections"));
    args.addOption(
        QCommandLineOption("delete-local-files", "delete the local files after a clean batch"));
    const struct {
        const char* name;
        const char* help;
        quillon_tool::TTlsStart start;
    } tlsStarts[] = {
        {"implicit", "trust: TLS from the first byte (the default)",
         quillon_tool::TTlsStart::Implicit},
        {"starttls", "trust: a mail server's STARTTLS", quillon_tool::TTlsStart::SmtpStartTls},
        {"explicit", "trust: an FTP server's AUTH TLS", quillon_tool::TTlsStart::FtpAuthTls},
    };
    for (const auto& t : tlsStarts) args.addOption(QCommandLineOption(t.name, t.help));
    args.process(app);

    const QStringList positional = args.positionalArguments();
    if (positional.size() == 2 && positional[0] == "trust") {
        quillon_tool::TTlsStart start = quillon_tool::TTlsStart::Implicit;
        int chosen = 0;
        for (const auto& t : tlsStarts)
            if (args.isSet(t.name)) {
                start = t.start;
                ++chosen;
            }
        if (chosen > 1) {
            tell("trust takes one of --implicit, --starttls and --explicit");
            return kExitValueRefused;
        }
        warnAboutConfigurationFolder();
        return quillon_tool::trustCommand(positional[1], start);
    }
    if (positional.size() != 2)
        return fail("usage: write|show <file> [options], trust <host:port>; see --help");
    if (positional[0] == "write") return write(args, positional[1]);
    if (positional[0] == "show") return show(positional[1]);
    return fail(QStringLiteral("unknown command %1").arg(positional[0]));
}
