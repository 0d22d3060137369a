// klsign: makes keys and certificates of the code-signature scheme and signs bundles and
// flat files with them. Used by the release build and by the tests.
#include "tools/signing/CertificateIssuer.h"
#include "tools/signing/CodeSigner.h"

#include "platform/codesign/Certificate.h"
#include "platform/files/AtomicWrite.h"
#include "platform/files/RegularFile.h"
#include "platform/runtime/ProcessSignals.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <cstdio>

namespace {

const char *const Usage
    = "Usage:\n"
      "  klsign genkey <key-file>\n"
      "  klsign pubkey <key-file>\n"
      "  klsign anchor --key <key> --cn <name> --out <cert>\n"
      "  klsign intermediate --issuer-key <key> --key <key> --cn <name> [--no-developer-id] --out <cert>\n"
      "  klsign leaf --issuer-key <key> --key <key> --cn <name> --team <team> [--no-developer-id] --out <cert>\n"
      "  klsign sign (--adhoc | --key <key> --chain <cert>[,<cert>...]) [--identifier <id>]\n"
      "              [--requirement <text>] <bundle-or-file>\n";

// Exit status 1 stands for a command line that was not understood, and 2 from failure() for one
// that was understood but whose work failed, so a script can tell the two apart.
int usage()
{
    std::fputs(Usage, stderr);
    return 1;
}

// The message goes in as an argument of a fixed format, so a percent sign in a path or name is
// printed as it stands.
int failure(const QString &message)
{
    std::fprintf(stderr, "klsign: %s\n", qPrintable(message));
    return 2;
}

// The result of parse(). Options and flags keep their leading dashes, so look them up as "--key",
// not "key".
struct Arguments
{
    QMap<QString, QString> options;
    QStringList flags;
    QStringList positional;
};

// Options take one value, except the listed flags; anything unknown is refused.
bool parse(const QStringList &words, const QStringList &valueOptions, const QStringList &flagOptions, Arguments *out)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (flagOptions.contains(word)) {
            out->flags.append(word);
        } else if (valueOptions.contains(word)) {
            // The next word is taken as the value whatever it looks like: in "--cn --out x" the
            // name becomes "--out" and x ends up positional. A repeated option is refused instead
            // of letting one value win.
            if (i + 1 >= words.size() || out->options.contains(word))
                return false;
            // The increment steps over the value. For "--key k app" the loop stores k at index 1
            // and goes on with app at index 2.
            out->options.insert(word, words.at(++i));
        } else if (word.startsWith(QLatin1String("--"))) {
            // A target whose own name starts with two dashes has to be given with a path in front,
            // such as "./--name".
            return false;
        } else {
            out->positional.append(word);
        }
    }
    return true;
}

// On failure the key is left as it was and the error text is the one readFile() gave.
bool readKey(const QString &path, SigningKey *key, QString *error)
{
    auto loaded = SigningKey::readFile(path, error);
    if (!loaded)
        return false;
    *key = *loaded;
    return true;
}

bool writeRecord(const QString &path, const QByteArray &record, QString *error)
{
    Error written;
    // An empty record counts as a failed issue and nothing is written, so a file already at that
    // path stays. In that case the write was not tried and has no description, hence the two forms
    // of the message.
    if (record.isEmpty() || !writeFileAtomically(path, record, &written)) {
        *error = record.isEmpty() ? QStringLiteral("cannot write %1").arg(path)
                                  : QStringLiteral("cannot write %1: %2").arg(path, written.description);
        return false;
    }
    return true;
}

int certificateCommand(const QString &command, const QStringList &words)
{
    Arguments args;
    const bool anchor = command == QLatin1String("anchor");
    const QStringList values = anchor ? QStringList { "--key", "--cn", "--out" }
                                      : QStringList { "--issuer-key", "--key", "--cn", "--team", "--out" };
    // Only the presence of options is checked, not whether their values are empty. The last
    // comparison ties --team to leaf: a leaf without it and an intermediate with it both end in
    // the usage text, while anchor refuses it in parse() already.
    if (!parse(words, values, anchor ? QStringList() : QStringList { "--no-developer-id" }, &args)
        || !args.positional.isEmpty() || !args.options.contains("--key") || !args.options.contains("--cn")
        || !args.options.contains("--out") || (!anchor && !args.options.contains("--issuer-key"))
        || (command == QLatin1String("leaf")) != args.options.contains("--team"))
        return usage();
    QString error;
    SigningKey subject;
    if (!readKey(args.options.value("--key"), &subject, &error))
        return failure(error);
    QByteArray record;
    const QString name = args.options.value("--cn");
    const bool developerID = !args.flags.contains("--no-developer-id");
    if (anchor) {
        // An anchor has no separate issuer, so it gets the whole subject key. The other two kinds
        // get only the subject's public half and are issued with the issuer's key.
        record = CertificateIssuer::anchor(subject, name);
    } else {
        SigningKey issuer;
        if (!readKey(args.options.value("--issuer-key"), &issuer, &error))
            return failure(error);
        record = command == QLatin1String("leaf")
            ? CertificateIssuer::leaf(issuer, subject.publicKey(), name, args.options.value("--team"), developerID)
            : CertificateIssuer::intermediate(issuer, subject.publicKey(), name, developerID);
    }
    // Writing comes last, so a key that cannot be read leaves the output path untouched.
    if (!writeRecord(args.options.value("--out"), record, &error))
        return failure(error);
    return 0;
}

int signCommand(const QStringList &words)
{
    Arguments args;
    if (!parse(words, { "--key", "--chain", "--identifier", "--requirement" }, { "--adhoc" }, &args)
        || args.positional.size() != 1)
        return usage();
    const bool adHoc = args.flags.contains("--adhoc");
    // Exactly one way of signing must be chosen. With --adhoc and --key both sides are true, with
    // neither both are false, and both cases are refused. With --key alone the first test passes
    // and the second one catches the missing chain.
    if (adHoc == (args.options.contains("--key") || args.options.contains("--chain"))
        || (!adHoc && !(args.options.contains("--key") && args.options.contains("--chain"))))
        return usage();
    QString error;
    SigningIdentity identity;
    if (!adHoc) {
        if (!readKey(args.options.value("--key"), &identity.key, &error))
            return failure(error);
        // Certificates are passed on in the order given. The comma separates them, so a path
        // containing one cannot be used here.
        for (const QString &path : args.options.value("--chain").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            Error problem;
            const std::optional<QByteArray> record
                = readRegularFile(path, codesign::Certificate::MaximumSize, &problem);
            // One unreadable certificate ends the command before the target is touched.
            if (!record)
                return failure(QStringLiteral("cannot read certificate %1: %2").arg(path, problem.description));
            identity.chain.append(*record);
        }
    }
    CodeSigner::Options options;
    options.identifier = args.options.value("--identifier");
    options.requirement = args.options.value("--requirement");
    const QString target = args.positional.first();
    // A null identity is how the signer is told to sign ad hoc.
    const SigningIdentity *who = adHoc ? nullptr : &identity;
    // isDir() follows links, so a link to a directory is signed as a bundle. A path that does not
    // exist goes to signFile(), which has to report it.
    const bool ok = QFileInfo(target).isDir() ? CodeSigner::signBundle(target, who, options, &error)
                                              : CodeSigner::signFile(target, who, options, &error);
    return ok ? 0 : failure(error);
}

} // namespace

int main(int argc, char **argv)
{
    // Done before any file is written: with that signal ignored, a write beyond the size limit
    // fails with an error that can be reported instead of ending the process.
    ignoreFileSizeLimitSignal();
    QCoreApplication app(argc, argv);
    QStringList words = app.arguments().mid(1);
    if (words.isEmpty())
        return usage();
    const QString command = words.takeFirst();
    QString error;
    if (command == QLatin1String("genkey") || command == QLatin1String("pubkey")) {
        if (words.size() != 1)
            return usage();
        SigningKey key;
        if (command == QLatin1String("genkey")) {
            // An existing file is never replaced here, since overwriting a key would lose it for
            // good.
            if (QFileInfo::exists(words.first()))
                return failure(QStringLiteral("%1 exists already").arg(words.first()));
            key = SigningKey::generate();
            // When generate() yields a null key nothing has filled in the error, so the general
            // text is used.
            if (key.isNull() || !key.writeFile(words.first(), &error))
                return failure(error.isEmpty() ? QStringLiteral("cannot make a key") : error);
        } else if (!readKey(words.first(), &key, &error)) {
            return failure(error);
        }
        // Both commands end here, so genkey prints the same line that pubkey prints later for that
        // file.
        std::printf("%s\n", key.publicKey().toHex().constData());
        return 0;
    }
    if (command == QLatin1String("anchor") || command == QLatin1String("intermediate")
        || command == QLatin1String("leaf"))
        return certificateCommand(command, words);
    if (command == QLatin1String("sign"))
        return signCommand(words);
    return usage();
}
