// The one way a benchmark measures sides against each other: every case runs its sides
// alternately over several passes (VANTYX_BENCH_PASSES, 5 unless set), the side that
// starts moving on by one each pass, so that a change of the machine's load falls on every
// side alike. The table gives one figure per side: the median over the passes, with the
// range; and beside every side but the case's last, which is its reference, this side's
// time over the reference's, pass by pass (the median of those ratios, and their range).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// VANTYX_BENCH_PASSES; 5 unless it is set to a positive number.
int Passes();
// The case sizes of VANTYX_BENCH_SIZES (a comma-separated list, e.g. "10000,100000"), or
// those of `defaults` when it is not set.
std::vector<int> Sizes(const char* defaults);
double Median(std::vector<double> values);
// The range of `values` as "min-max" ("-" when empty), with `precision` decimals.
std::string Range(const std::vector<double>& values, int precision = 2);
double Milliseconds(const std::function<void()>& run);
// One pass: `sides` one after the other, the first of them moving on by one each pass, so
// that no side always runs first (or always right after the same other side).
void RunSides(int pass, const std::vector<std::function<void()>>& sides);

// One side of a case: its name and one pass of it, which gives its time in ms (so that a
// side can leave its own set-up out of the time).
struct Side {
  std::string name;
  std::function<double()> run;
};

// The passes of every case, in the order the cases and their sides first ran.
class PassTable {
 public:
  // One pass of the case: its sides in turn (RunSides), each one's time kept.
  void RunPass(const std::string& name, int pass, const std::vector<Side>& sides);
  // A time measured some other way (a side that gives several figures).
  void Add(const std::string& name, const std::string& side, double ms);
  // The passes' times of a side; empty when it never ran.
  std::vector<double> Times(const std::string& name, const std::string& side) const;
  double MedianMs(const std::string& name, const std::string& side) const { return Median(Times(name, side)); }
  // `side`'s time over the reference's (the case's last side), pass by pass.
  std::vector<double> Ratios(const std::string& name, const std::string& side) const;
  // `side`'s rate over the reference's: the reference's time over `side`'s, pass by pass.
  std::vector<double> RateRatios(const std::string& name, const std::string& side) const;
  // Prints the table under `title`.
  void Print(const std::string& title) const;

 private:
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<double>>> sides;
  };
  std::vector<double>& Slot(const std::string& name, const std::string& side);
  const std::vector<double>* Find(const std::string& name, const std::string& side) const;
  std::vector<Case> m_cases;
};

}  // namespace bench
