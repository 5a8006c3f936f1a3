#pragma once
// Where the programs of this build are: QUILLON_BINARY_DIR from the environment, or the
// build directory the tests were compiled for.

#include <QString>

namespace testsupport {

inline QString builtProgram(const QString& name) {
    return qEnvironmentVariable("QUILLON_BINARY_DIR", QStringLiteral(QUILLON_BINARY_DIR)) + u'/' +
           name;
}

inline QString programPath() {
    return builtProgram(QStringLiteral("quillon"));
}

}  // namespace testsupport
