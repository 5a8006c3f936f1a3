#pragma once
// Standard error of a report phase, cut in two: the error box that says the report was
// not sent, and the text of that report after it (its heading line first).

#include <QString>

namespace testsupport {

inline const QString kUnsentReportHeading =
    QStringLiteral("The report that could not be sent follows; ");

struct ReportErrors {
    QString box;     // everything before the unsent report
    QString unsent;  // the heading and the report's text; empty when there is none
};

inline ReportErrors splitReportErrors(const QString& err) {
    const qsizetype at = err.indexOf(kUnsentReportHeading);
    if (at < 0) return {err, QString()};
    return {err.left(at), err.mid(at)};
}

}  // namespace testsupport
