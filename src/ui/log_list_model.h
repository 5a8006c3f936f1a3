#pragma once
// The lines of the status window's log list. The list keeps the newest lines only, up
// to a limit, so a long batch with a line per block does not grow without bound. Lines
// arrive in batches (the window draws at most about 30 times a second); a batch drops
// the oldest lines from the front of a deque in one step, so a full list costs the same
// per line as an empty one, where a plain list would shift all its items for each one.

#include <QAbstractListModel>
#include <QStringList>
#include <deque>

namespace ui {

class TLogListModel : public QAbstractListModel {
  public:
    TLogListModel(int lineLimit, int lineHeight, QObject* parent = nullptr);

    // Appends the lines, dropping the oldest ones beyond the limit.
    void append(const QStringList& lines);

    int count() const { return static_cast<int>(FLines.size()); }
    const QString& line(int row) const { return FLines[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    int FLineLimit;
    int FLineHeight;
    std::deque<QString> FLines;
};

}  // namespace ui
