// Which names the editor takes for a new configuration: every name that can be a file
// in the current directory, exactly as typed.
#include "config/configuration_name.h"

#include <gtest/gtest.h>

namespace {

using config::configurationNameProblem;

TEST(ConfigurationNameTest, NamesThatCanBeAFileAreTaken) {
    for (const QString& name :
         {QString("Nightly"), QString("Test Configuration One"), QString(" padded "),
          QString(".hidden"), QString("..."), QString("a.b"), QString("Übung")}) {
        EXPECT_EQ(configurationNameProblem(name), "") << name.toStdString();
    }
}

TEST(ConfigurationNameTest, NamesThatCannotBeAFileAreRefusedWithTheReason) {
    for (const QString& name :
         {QString(), QString("."), QString(".."), QString("a/b"), QString("/etc/passwd"),
          QString("x/"), QString("a") + QChar(u'\0')}) {
        const QString problem = configurationNameProblem(name);
        EXPECT_TRUE(problem.startsWith("The name \"")) << problem.toStdString();
        EXPECT_TRUE(problem.contains("must not be empty, \".\" or \"..\", nor hold \"/\""))
            << problem.toStdString();
        EXPECT_FALSE(problem.contains(QChar(u'\0'))) << "a zero is shown, not written";
    }
}

}  // namespace
