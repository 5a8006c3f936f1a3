// quillon-config-tool: writes or shows a job configuration file from a script, with the
// same configuration code the editor and the batch use. scripts/demo.sh writes its Demo
// configuration with it; an administrator can do the same for a machine without a
// display.
//
//   quillon-config-tool write <file> [--ftp-host H] [--ftp-remote-directory D] ...
//   quillon-config-tool show <file>
//
// Passwords are taken from the environment variables QUILLON_FTP_PASSWORD and
// QUILLON_SMTP_PASSWORD, never from the command line, which every user of the machine
// can read; "show" prints them as "***".

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

#include "config/config_class.h"

namespace {

// Each row ties one option name to the setter and getter of its setting, as pointers to members.
// Registration in main, write and show loop over the same table, so a text setting added here
// reaches all of them.
struct TextOption {
    const char* name;
    const char* help;
    void (config::TConfigClass::*set)(const QString&);
    QString (config::TConfigClass::*get)() const;
};

// The name serves twice, as the option on the command line and as the label show prints; the order
// of the rows is the order of show's output.
const TextOption kTextOptions[] = {
    {"ftp-host", "FTP server, optionally host:port", &config::TConfigClass::SetFTPHostName,
     &config::TConfigClass::FTPHostName},
    {"ftp-remote-directory", "directory on the FTP server",
     &config::TConfigClass::SetFTPRemoteDirectory, &config::TConfigClass::FTPRemoteDirectory},
    {"ftp-user", "FTP login name", &config::TConfigClass::SetFTPUserName,
     &config::TConfigClass::FTPUserName},
    {"smtp-host", "mail server for the report, optionally host:port",
     &config::TConfigClass::SetSMTPHostName, &config::TConfigClass::SMTPHostName},
    {"smtp-email", "report recipient, also its sender", &config::TConfigClass::SetSMTPEMailAddress,
     &config::TConfigClass::SMTPEMailAddress},
    {"smtp-subject", "beginning of the subject; the date follows it directly",
     &config::TConfigClass::SetSMTPSubject, &config::TConfigClass::SMTPSubject},
    {"smtp-user", "SMTP login name; blank means no authentication",
     &config::TConfigClass::SetSMTPUserName, &config::TConfigClass::SMTPUserName},
    {"local-directory", "local directory whose files are uploaded",
     &config::TConfigClass::SetLocalDirectory, &config::TConfigClass::LocalDirectory},
};

constexpr char kFtpPasswordVariable[] = "QUILLON_FTP_PASSWORD";
constexpr char kSmtpPasswordVariable[] = "QUILLON_SMTP_PASSWORD";

// Returns the exit status 1, so a caller can end with "return fail(...)". The message goes to
// stderr, which keeps it out of show's output on stdout.
int fail(const QString& text) {
    QTextStream(stderr) << "quillon-config-tool: " << text << Qt::endl;
    return 1;
}

int write(const QCommandLineParser& args, const QString& file) {
    config::TConfigClass cfg;
    cfg.FileName = file;
    // The object is fresh and Load is not called, so an option that was not given keeps the
    // class's own default rather than a value from an earlier file. An option given with empty
    // text still calls its setter.
    for (const TextOption& o : kTextOptions)
        if (args.isSet(o.name)) (cfg.*o.set)(args.value(o.name));
    // Unlike the text options, both switches are set on every run: leaving one out stores false.
    cfg.SetPassiveMode(args.isSet("passive"));
    cfg.SetDeleteLocalFiles(args.isSet("delete-local-files"));
    // An unset variable reads as an empty string, the same as one set to nothing, so either way
    // the setter gets an empty password.
    cfg.SetFTPPassword(qEnvironmentVariable(kFtpPasswordVariable));
    cfg.SetSMTPPassword(qEnvironmentVariable(kSmtpPasswordVariable));
    // A failed save is explained by the password problem when there is one, since that says more
    // than the general "cannot write" text.
    if (!cfg.Save())
        return fail(cfg.PasswordProblem().isEmpty() ? QStringLiteral("cannot write %1").arg(file)
                                                    : cfg.PasswordProblem());
    return 0;
}

int show(const QString& file) {
    config::TConfigClass cfg;
    cfg.FileName = file;
    // Checked before loading, so a mistyped name ends with status 1 and prints no settings.
    if (!QFileInfo::exists(file)) return fail(QStringLiteral("no file %1").arg(file));
    cfg.Load();
    QTextStream out(stdout);
    for (const TextOption& o : kTextOptions) out << o.name << ": " << (cfg.*o.get)() << '\n';
    // A password that is not set leaves the value blank, so a reader can tell it from one that is
    // set.
    out << "ftp-password: " << (cfg.FTPPassword().isEmpty() ? "" : "***") << '\n';
    out << "smtp-password: " << (cfg.SMTPPassword().isEmpty() ? "" : "***") << '\n';
    out << "passive: " << (cfg.PassiveMode() ? "yes" : "no") << '\n';
    out << "delete-local-files: " << (cfg.DeleteLocalFiles() ? "yes" : "no") << '\n';
    // A password problem is one more line of the output; the settings are still shown and the
    // status stays 0.
    if (!cfg.PasswordProblem().isEmpty()) out << "problem: " << cfg.PasswordProblem() << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(
        QStringLiteral("Writes or shows a Quillon job configuration file.\n"
                       "Passwords come from the environment: %1, %2.")
            .arg(kFtpPasswordVariable, kSmtpPasswordVariable));
    args.addHelpOption();
    args.addPositionalArgument("command", "write or show");
    args.addPositionalArgument("file", "the configuration file; its name is the configuration's");
    // The third argument names a value, which makes the option require one; the two switches below
    // have none and take no value.
    for (const TextOption& o : kTextOptions)
        args.addOption(QCommandLineOption(o.name, o.help, "text"));
    args.addOption(QCommandLineOption("passive", "passive FTP data connections"));
    args.addOption(
        QCommandLineOption("delete-local-files", "delete the local files after a clean batch"));
    // On --help, an unknown option or a missing value this ends the program itself, so the code
    // below sees only options that parsed.
    args.process(app);

    const QStringList positional = args.positionalArguments();
    // Options are not counted here: "write a.cfg --passive" has two positional arguments.
    if (positional.size() != 2) return fail("usage: write|show <file> [options]; see --help");
    if (positional[0] == "write") return write(args, positional[1]);
    if (positional[0] == "show") return show(positional[1]);
    return fail(QStringLiteral("unknown command %1").arg(positional[0]));
}
