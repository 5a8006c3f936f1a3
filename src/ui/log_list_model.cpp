/*
 * Keeps a bounded list of lines for a view, as one removal at the front and one insertion at the
 * end per batch.
 */
#include "ui/log_list_model.h"

#include <QSize>
#include <algorithm>

namespace ui {

TLogListModel::TLogListModel(int lineLimit, int lineHeight, QObject* parent)
    : QAbstractListModel(parent), FLineLimit(lineLimit), FLineHeight(lineHeight) {}

void TLogListModel::append(const QStringList& lines) {
    if (lines.isEmpty()) return;
    // Of a batch longer than the list, only its newest lines are kept.
    const qsizetype firstKept = std::max<qsizetype>(0, lines.size() - FLineLimit);
    const int incoming = static_cast<int>(lines.size() - firstKept);
    // With a limit of 100 and 95 lines held, 10 new ones drop 5. A batch of 250 keeps its last 100
    // and drops all 95. As incoming never exceeds the limit, drop never exceeds count().
    const int drop = std::max(0, count() + incoming - FLineLimit);
    if (drop > 0) {
        // Views must be told the exact rows around each change; removing first keeps the list
        // within its limit throughout.
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        FLines.erase(FLines.begin(), FLines.begin() + drop);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), count(), count() + incoming - 1);
    for (qsizetype i = firstKept; i < lines.size(); ++i) FLines.push_back(lines[i]);
    endInsertRows();
}

int TLogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant TLogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    if (role == Qt::DisplayRole) return line(index.row());
    if (role == Qt::SizeHintRole) return QSize(0, FLineHeight);
    return {};
}

}  // namespace ui
