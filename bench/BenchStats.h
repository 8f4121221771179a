#pragma once
// Median and spread of a benchmark's runs: one figure that a single slow or
// fast run cannot move, and the range the runs covered.
#include <algorithm>
#include <vector>

namespace bench {

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    size_t runs = 0;
};

inline Spread Summarize(std::vector<double> values) {
    Spread s;
    s.runs = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

} // namespace bench
