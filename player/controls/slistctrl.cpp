#include "slistctrl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text matches `pattern`, where 'd' is a digit and any other
// character must be itself.
bool Matches(const std::string& text, const char* pattern) {
  const size_t n = std::strlen(pattern);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (pattern[i] == 'd' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

bool IsNumber(const std::string& t) {
  int dots = 0;
  for (char c : t) {
    if (c == '.') {
      if (++dots > 1) return false;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

int Field(const std::string& t, size_t from, size_t len) { return std::atoi(t.substr(from, len).c_str()); }

template <size_t N>
int CompareFields(const std::string& a, const std::string& b, const size_t (&fields)[N][2]) {
  for (const auto& f : fields) {
    const int x = Field(a, f[0], f[1]);
    const int y = Field(b, f[0], f[1]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

SortKind SortKindOf(const std::string& t) {
  if (IsNumber(t)) return SortKind::Number;
  if (Matches(t, "dd-dd-dddd")) return SortKind::Date;
  if (Matches(t, "dd:dd:dd")) return SortKind::Time;
  if (Matches(t, "dd:dd:ddddd-dd-dddd")) return SortKind::DateTime;
  return SortKind::Text;
}

int CompareSortTexts(const std::string& a, const std::string& b) {
  const SortKind ka = SortKindOf(a);
  const SortKind kb = SortKindOf(b);
  if (ka != kb) return ka < kb ? -1 : 1;
  switch (ka) {
    case SortKind::Number: {
      const double x = std::atof(a.c_str());
      const double y = std::atof(b.c_str());
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case SortKind::Date: {
      static const size_t f[][2] = {{6, 4}, {3, 2}, {0, 2}};
      return CompareFields(a, b, f);
    }
    case SortKind::Time: {
      static const size_t f[][2] = {{0, 2}, {3, 2}, {6, 2}};
      return CompareFields(a, b, f);
    }
    case SortKind::DateTime: {
      static const size_t f[][2] = {{15, 4}, {12, 2}, {9, 2}, {0, 2}, {3, 2}, {6, 2}};
      return CompareFields(a, b, f);
    }
    case SortKind::Text:
      break;
  }
  const int c = std::strcoll(a.c_str(), b.c_str());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<size_t> SortRowOrder(const std::vector<std::vector<std::string>>& rows, int column, bool ascending) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (column < 0) return order;
  static const std::string kEmpty;
  const size_t col = static_cast<size_t>(column);
  auto text = [&](size_t r) -> const std::string& { return col < rows[r].size() ? rows[r][col] : kEmpty; };
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const int c = CompareSortTexts(text(x), text(y));
    return ascending ? c < 0 : c > 0;
  });
  return order;
}
