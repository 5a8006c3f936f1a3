// The FEAT and MLST reply lines read from memory: which line announces which feature,
// what of an MLST line is kept, and that blanks and control characters around a line
// do not change what it says.
#include "ftp/ftp_feature_lines.h"

#include <gtest/gtest.h>

#include "ftp/ftp_reply_codes.h"

namespace {

using ftp::TFtpFeatures;

TEST(FeatureLinesTest, EachLineAnnouncesItsFeaturesWhateverSurroundsIt) {
    const struct {
        const char* line;
        TFtpFeatures features;
        const char* mlstFacts;
    } cases[] = {
        {" SIZE", {ftp::featSize}, ""},
        {" SIZE 2", {}, ""},  // only the bare word
        {" REST STREAM", {ftp::featRestStream}, ""},
        {" MDTM", {ftp::featMdtm}, ""},
        {" MDTM YYYYMMDDHHMMSS[+-TZ];filename", {ftp::featMdtmYY}, ""},
        {" MLST type*;size*;modify*;", {ftp::featMlst}, "type*;size*;modify*;"},
        {" MLST", {ftp::featMlst}, ""},
        {" AUTH TLS", {ftp::featAuthTls}, ""},
        {" AUTH SSL;TLS", {ftp::featAuthSsl, ftp::featAuthTls}, ""},
        {" AUTH", {}, ""},
        {" PROT C;P", {ftp::featProtC, ftp::featProtP}, ""},
        {" PROT P", {ftp::featProtP}, ""},
        {" PBSZ", {ftp::featPbsz}, ""},
        {" CCC", {ftp::featCcc}, ""},
        {" MODE Z", {ftp::featModeZ}, ""},
        {" MFMT", {ftp::featMfmt}, ""},
        {" MD5", {ftp::featMd5}, ""},
        {"211-Features:", {}, ""},
        {" size", {}, ""},  // feature names as the servers send them, upper case
    };
    for (const auto& c : cases) {
        for (const QString& line :
             {QString::fromLatin1(c.line),
              QStringLiteral("\t") + QString::fromLatin1(c.line) + QStringLiteral(" \r")}) {
            SCOPED_TRACE(line.toStdString());
            TFtpFeatures features;
            QString facts;
            ftp::readFeatLine(line, features, facts);
            EXPECT_EQ(features, c.features);
            EXPECT_EQ(facts, QString::fromLatin1(c.mlstFacts));
        }
    }
}

TEST(FeatureLinesTest, TheMlstFactsOfAFeatLineStopAtTheirHundredAndFourthCharacter) {
    TFtpFeatures features;
    QString facts;
    ftp::readFeatLine(QStringLiteral(" MLST ") + QString(150, u'f'), features, facts);
    EXPECT_EQ(facts, QString(99, u'f'));
}

TEST(FeatureLinesTest, AnMlstFactLineIsTheIndentedLineOfA250Reply) {
    const QString line = QStringLiteral(" type=file;size=7; a.txt\r");
    EXPECT_EQ(ftp::mlstFactLine(line, ftp::reply::kFileActionOkay),
              QStringLiteral("type=file;size=7; a.txt"));
    EXPECT_FALSE(ftp::mlstFactLine(line, 550));
    EXPECT_FALSE(ftp::mlstFactLine(QStringLiteral("250-Listing a.txt"), 250));
    EXPECT_FALSE(ftp::mlstFactLine(QStringLiteral(" a;b"), 250)) << "too short to hold facts";
}

}  // namespace
