// Two builds of the transforms in one program (bench/ab/compare.sh): the
// calls of A and of B are timed in turns, batch after batch, so that both
// see the same machine; the table gives each side's fastest batch and the
// ratio B / A of the fastest and of the median batches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" void* A_caseCreate(int order);
extern "C" void A_caseRun(void* c, int what, int reps);
extern "C" void* B_caseCreate(int order);
extern "C" void B_caseRun(void* c, int what, int reps);

namespace {

double ns(void (*run)(void*, int, int), void* c, int what, int reps) {
    const auto t0 = std::chrono::steady_clock::now();
    run(c, what, reps);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s WHAT N... (WHAT 0 round trip, 1 forward, 2 inverse, "
                     "3 filtered inverse)\n",
                     argv[0]);
        return 2;
    }
    const int what = std::atoi(argv[1]);
    const int batches = 300;
    std::printf("%8s %12s %12s %10s %10s\n", "n", "A min [ns]", "B min [ns]", "B/A min",
                "B/A median");
    for (int a = 2; a < argc; ++a) {
        const long n = std::atol(argv[a]);
        int order = 0;
        while ((1L << order) < n) ++order;
        void* ca = A_caseCreate(order);
        void* cb = B_caseCreate(order);
        if (ca == nullptr || cb == nullptr) {
            std::fprintf(stderr, "n = %ld: no spec\n", n);
            return 1;
        }
        const int reps = static_cast<int>(std::max(1L, 400000 / n));
        A_caseRun(ca, what, reps);  // warm both
        B_caseRun(cb, what, reps);
        std::vector<double> ta, tb;
        for (int b = 0; b < batches; ++b) {
            // A first in even batches, B first in odd ones.
            if (b % 2 == 0) {
                ta.push_back(ns(A_caseRun, ca, what, reps));
                tb.push_back(ns(B_caseRun, cb, what, reps));
            } else {
                tb.push_back(ns(B_caseRun, cb, what, reps));
                ta.push_back(ns(A_caseRun, ca, what, reps));
            }
        }
        const double ma = *std::min_element(ta.begin(), ta.end());
        const double mb = *std::min_element(tb.begin(), tb.end());
        std::printf("%8ld %12.1f %12.1f %10.3f %10.3f\n", n, ma, mb, mb / ma,
                    median(tb) / median(ta));
    }
    return 0;
}
