// The log list's lines: the newest up to the limit, each batch one insertion and at
// most one removal at the front.
#include "ui/log_list_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSize>
#include <string>
#include <vector>

namespace {

using ui::TLogListModel;

// Both ends are inclusive, so numbers(3, 5) gives "3", "4", "5"; a `from` above `to` gives an
// empty list.
QStringList numbers(int from, int to) {
    QStringList lines;
    for (int i = from; i <= to; ++i) lines << QString::number(i);
    return lines;
}

// Reads the lines back through the model's own interface with the default display role, as a view
// would, so a wrong row count or row order shows up in the comparison.
QStringList rows(const TLogListModel& m) {
    QStringList lines;
    for (int row = 0; row < m.rowCount(); ++row) lines << m.data(m.index(row, 0)).toString();
    return lines;
}

struct BatchCase {
    const char* name;
    std::vector<QStringList> batches;
    QStringList expected;
    int removals;  // removal notifications in all
};

class LogListModel : public ::testing::TestWithParam<BatchCase> {};

TEST_P(LogListModel, KeepsTheNewestLinesInOrder) {
    const BatchCase& c = GetParam();
    // Room for five lines, each 13 pixels high; the expected lists below depend on the five.
    TLogListModel model(5, 13);
    // A spy counts only what is emitted after it is made, so both must exist before the first
    // append.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    int nonEmpty = 0;
    for (const QStringList& batch : c.batches) {
        model.append(batch);
        // An empty batch must not announce an insertion, so it is left out of the expected count.
        if (!batch.isEmpty()) ++nonEmpty;
    }
    EXPECT_EQ(rows(model), c.expected);
    EXPECT_EQ(model.count(), c.expected.size());
    EXPECT_EQ(removed.count(), c.removals);
    EXPECT_EQ(inserted.count(), nonEmpty) << "one insertion per batch";
}

// In ManySmallBatches the first four lines fit; the next three make seven, so 1 and 2 go; two more
// push out 3 and 4, and the last one pushes out 5. That leaves 6 to 10 after three removals, one
// for each batch that overflowed.
INSTANTIATE_TEST_SUITE_P(
    Batches, LogListModel,
    ::testing::Values(
        BatchCase{"BelowTheLimit", {numbers(1, 3)}, numbers(1, 3), 0},
        BatchCase{"ExactlyTheLimit", {numbers(1, 2), numbers(3, 5)}, numbers(1, 5), 0},
        BatchCase{"OneBeyond", {numbers(1, 5), numbers(6, 6)}, numbers(2, 6), 1},
        BatchCase{"ABatchLongerThanTheList", {numbers(1, 2), numbers(3, 12)}, numbers(8, 12), 1},
        BatchCase{"ManySmallBatches",
                  {numbers(1, 4), numbers(5, 7), numbers(8, 9), numbers(10, 10)},
                  numbers(6, 10),
                  3},
        BatchCase{"AnEmptyBatchChangesNothing", {numbers(1, 5), {}}, numbers(1, 5), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogListModelRows, EveryRowIsOneLineHigh) {
    TLogListModel model(5, 13);
    model.append({"< 220 ready"});
    EXPECT_EQ(model.data(model.index(0, 0), Qt::SizeHintRole).toSize().height(), 13);
    // One line was appended, so row 0 is the last and row 1 must give an invalid value.
    EXPECT_FALSE(model.data(model.index(1, 0)).isValid()) << "no row beyond the last";
}

}  // namespace
