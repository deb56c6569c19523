#pragma once
// Column sorting of the progress list: the texts of a column are compared as
// numbers, dates (dd-mm-yyyy), times (hh:mm:ss), date-times
// (hh:mm:sssss-mm-yyyy, as the list's rows write them) or plain text.
//
// A pair is compared by value only when both texts are of the same kind;
// otherwise the kinds order the pair (numbers, dates, times, date-times, then
// text), so a column that mixes kinds still sorts in one consistent order.
#include <cstddef>
#include <string>
#include <vector>

enum class SortKind { Number = 0, Date = 1, Time = 2, DateTime = 3, Text = 4 };

// The kind a text fits; the empty text is the number 0.
SortKind SortKindOf(const std::string& text);
// -1, 0 or 1 for (a, b) ascending.
int CompareSortTexts(const std::string& a, const std::string& b);

// The sort column and direction a click on `clicked` leads to: the same
// column again turns the direction round, another column sorts ascending.
struct ListSortState {
  int column = -1;
  bool ascending = true;
  void Click(int clicked) {
    ascending = clicked == column ? !ascending : true;
    column = clicked;
  }
};

// The order of `rows` (indices into it) sorted by their texts at `column`;
// a row without that column has the empty text there. Rows that compare
// equal keep their order.
std::vector<size_t> SortRowOrder(const std::vector<std::vector<std::string>>& rows, int column, bool ascending);
