/*
 * Records and prints per-pass timings of the sides of benchmark cases. RunPass wraps each side so
 * that its measured milliseconds land in the table's slot for that case and side, and RunSides
 * rotates which side starts, by the pass number. The PassTable keeps cases and sides in vectors in
 * first-seen order, so a case's last side is the reference that Ratios and Print divide by. Median
 * and Range reduce a side's times to the printed figures.
 */
#include "bench/side_by_side.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {

int Passes() {
  const char* value = std::getenv("VANTYX_BENCH_PASSES");
  // atoi gives 0 for text that is not a number, so an unset, non-numeric, zero or negative value
  // all fall back to 5.
  const int passes = value ? std::atoi(value) : 5;
  return passes > 0 ? passes : 5;
}

std::vector<int> Sizes(const char* defaults) {
  std::vector<int> sizes;
  const char* chosen = std::getenv("VANTYX_BENCH_SIZES");
  // When the variable is set, `defaults` is ignored entirely.
  std::istringstream list(chosen ? chosen : defaults);
  for (std::string item; std::getline(list, item, ',');) {
    const int size = std::atoi(item.c_str());
    // Items that parse to zero or below are dropped: "0,10000,x" gives {10000}, and a list with no
    // positive item gives an empty vector.
    if (size > 0) sizes.push_back(size);
  }
  return sizes;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // An even count averages the two middle values: {4,1,3,2} sorts to {1,2,3,4}, middle is 2,
  // result (2+3)/2 = 2.5.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Range(const std::vector<double>& values, int precision) {
  if (values.empty()) return "-";
  char text[64];
  // For {3.456, 1.2} with precision 2 this prints "1.20-3.46".
  std::snprintf(text, sizeof text, "%.*f-%.*f", precision, *std::min_element(values.begin(), values.end()),
                precision, *std::max_element(values.begin(), values.end()));
  return text;
}

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void RunSides(int pass, const std::vector<std::function<void()>>& sides) {
  // Three sides run 0,1,2 on pass 0, then 1,2,0 on pass 1, then 2,0,1 on pass 2; with no sides the
  // loop never reaches the modulo.
  for (size_t i = 0; i < sides.size(); ++i) sides[(size_t(pass) + i) % sides.size()]();
}

void PassTable::RunPass(const std::string& name, int pass, const std::vector<Side>& sides) {
  std::vector<std::function<void()>> runs;
  for (const Side& side : sides) {
    Slot(name, side.name);  // the table keeps the sides in the order given, whichever runs first
    // Capturing `name` and `side` by reference holds only because RunSides below calls every
    // wrapper before RunPass returns.
    runs.push_back([this, &name, &side] {
      const double ms = side.run();  // before the slot: the run may add to the table
      // The slot is looked up again rather than kept from above, since an insertion during the run
      // can reallocate m_cases or a case's sides and invalidate an earlier reference.
      Slot(name, side.name).push_back(ms);
    });
  }
  RunSides(pass, runs);
}

void PassTable::Add(const std::string& name, const std::string& side, double ms) { Slot(name, side).push_back(ms); }

std::vector<double>& PassTable::Slot(const std::string& name, const std::string& side) {
  auto found = std::find_if(m_cases.begin(), m_cases.end(), [&](const Case& c) { return c.name == name; });
  if (found == m_cases.end()) found = m_cases.insert(m_cases.end(), Case{name, {}});
  auto& sides = found->sides;
  auto known = std::find_if(sides.begin(), sides.end(), [&](const auto& s) { return s.first == side; });
  if (known == sides.end()) known = sides.insert(sides.end(), {side, {}});
  return known->second;
}

const std::vector<double>* PassTable::Find(const std::string& name, const std::string& side) const {
  for (const Case& c : m_cases) {
    if (c.name != name) continue;
    for (const auto& [sideName, times] : c.sides) {
      if (sideName == side) return &times;
    }
  }
  return nullptr;
}

std::vector<double> PassTable::Times(const std::string& name, const std::string& side) const {
  const std::vector<double>* times = Find(name, side);
  return times ? *times : std::vector<double>{};
}

std::vector<double> PassTable::Ratios(const std::string& name, const std::string& side) const {
  std::vector<double> ratios;
  const auto found = std::find_if(m_cases.begin(), m_cases.end(), [&](const Case& c) { return c.name == name; });
  const std::vector<double>* ours = Find(name, side);
  if (found == m_cases.end() || found->sides.empty() || !ours) return ratios;
  // The reference is the last side registered, which is the last side listed in the case's first
  // RunPass, since every slot is created before any side runs.
  const std::vector<double>& reference = found->sides.back().second;
  for (size_t i = 0; i < reference.size() && i < ours->size(); ++i) {
    // Ratios pair pass i with pass i, stop at the shorter list and skip non-positive reference
    // times: ours {2,3} over reference {4,0,5} gives {0.5}.
    if (reference[i] > 0) ratios.push_back((*ours)[i] / reference[i]);
  }
  return ratios;
}

std::vector<double> PassTable::RateRatios(const std::string& name, const std::string& side) const {
  std::vector<double> ratios;
  for (double ratio : Ratios(name, side)) {
    // Inverts each ratio, so 0.5 becomes 2.0; a side taking half the reference's time shows twice
    // its rate.
    if (ratio > 0) ratios.push_back(1 / ratio);
  }
  return ratios;
}

void PassTable::Print(const std::string& title) const {
  std::printf("\n%s\n%d passes, the sides of a case alternating; ms: median and range over the passes; ratio: this "
              "side over the case's last side (its reference), pass by pass: median and range\n",
              title.c_str(), bench::Passes());
  std::printf("%-30s %-42s %10s %19s %7s %11s\n", "case", "side", "ms", "range", "ratio", "range");
  for (const Case& c : m_cases) {
    for (size_t i = 0; i < c.sides.size(); ++i) {
      const auto& [side, times] = c.sides[i];
      const bool reference = i + 1 == c.sides.size();
      const std::vector<double> ratios = reference ? std::vector<double>{} : Ratios(c.name, side);
      char ratio[16] = "-";
      if (!ratios.empty()) std::snprintf(ratio, sizeof ratio, "%.2f", Median(ratios));
      // The case name is printed on its first side's row only.
      std::printf("%-30s %-42s %10.2f %19s %7s %11s\n", i == 0 ? c.name.c_str() : "", side.c_str(), Median(times),
                  Range(times).c_str(), ratio, Range(ratios).c_str());
    }
  }
}

}  // namespace bench
