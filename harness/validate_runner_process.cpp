// The runner's Process step: the input pins laid out as the host's table
// describes them, their samples from the operation's seed, and the checks of
// the output block against the model's segments.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "harness/validate_runner.h"

namespace zkhost::validate {

namespace {

// Samples at or below this magnitude must give finite output; the clean
// sample classes stay far below it.
constexpr double CLEAN_LIMIT = 1e120;
// What the host puts behind each input pin's values: a DOA row read past
// the table would steer there and show in the direction display.
constexpr double TRAP_DEGREES = 77.25;
// A NaN with a payload no arithmetic produces: marks output and guard
// samples the module must (or must not) overwrite.
const double SENTINEL = [] {
    const std::uint64_t bits = 0x7FF4DEADBEEF0BADull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}();

// The most doubles the host lays out for one Process call (256 MiB; the
// extreme profile needs 65 MiB).
constexpr std::uint64_t MAX_HOST_VALUES = std::uint64_t{1} << 25;

bool isSentinel(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0x7FF4DEADBEEF0BADull;
}

}  // namespace

void Runner::process(const Op& op, Slot& s) {
    const Model& m = s.model;
    const HostView& v = s.view;
    // The block size the module announced (its output pin), which is the
    // host's own unless the module refused the host's: a host buffer is
    // never smaller than what the module announced, and the module may not
    // read or write more.
    const std::int32_t blockSize = m.blockSize;
    const std::int32_t count = v.count;
    const bool serial = count == 2 && v.pins[0].pinType == PIN_TYPE_SIZED;
    const std::int32_t doaPin = count - 1;
    const std::int32_t bs = std::max(blockSize, 0);

    if (count < 2 || static_cast<std::size_t>(count) > v.pins.size())
        fail("pin-table", strf("the host has %d input pins", count));
    // Pins announced larger than this host lays out (a block size near the
    // limits, kept in a shrunk sequence without the change that made it
    // small again): the operation is skipped, as one without an instance.
    std::uint64_t need = static_cast<std::uint64_t>(bs) + 16;
    for (std::int32_t p = 0; p < count; ++p) {
        const PinInfo& info = v.pins[static_cast<std::size_t>(p)];
        need += static_cast<std::uint64_t>(
                    info.pinType == PIN_TYPE_BLOCK ? bs : std::max(info.primarySize, 0)) +
                1 + GUARD;
    }
    if (need > MAX_HOST_VALUES) return;
    // The pins as the host's table describes them.
    plans_.assign(static_cast<std::size_t>(count), PinPlan{});
    std::size_t total = 0;
    for (std::int32_t p = 0; p < count; ++p) {
        PinPlan& plan = plans_[static_cast<std::size_t>(p)];
        const PinInfo& info = v.pins[static_cast<std::size_t>(p)];
        plan.values = info.pinType == PIN_TYPE_BLOCK ? bs : std::max(info.primarySize, 0);
        plan.offset = total;
        total += static_cast<std::size_t>(std::max(plan.values, 1)) + GUARD;
    }
#if defined(ZK_VALIDATE_ASAN)
    exact_.clear();
    for (PinPlan& plan : plans_) {
        exact_.emplace_back(new double[static_cast<std::size_t>(std::max(plan.values, 1))]);
        plan.data = exact_.back().get();
    }
#else
    storage_.resize(total);
    for (PinPlan& plan : plans_) plan.data = storage_.data() + plan.offset;
#endif
    SplitMix rng(op.seed);

    const std::int32_t mics = serial ? (bs > 0 ? plans_[0].values / bs : 0) : count - 1;
    const std::uint32_t pinMode = op.b & 3;
    const std::uint32_t outMode = (op.b >> 2) & 3;
    const std::uint32_t doaKind = (op.b >> 4) & 7;
    for (std::int32_t p = 0; p < count; ++p) {
        PinPlan& plan = plans_[static_cast<std::size_t>(p)];
        if (pinMode == 2 && p != doaPin && rng.next() % 4 == 0)
            plan.mode = rng.next() % 2 ? PinMode::NullRecord : PinMode::NullSamples;
    }
    PinPlan& doaPlan = plans_[static_cast<std::size_t>(doaPin)];
    if (doaKind == 0) doaPlan.mode = PinMode::NullSamples;
    if (doaKind == 1) doaPlan.mode = PinMode::NullRecord;

    // Samples, microphone by microphone. Behind every pin lie a few
    // values that steer to an odd direction if read as a DOA row.
    std::fill(storage_.begin(), storage_.end(), TRAP_DEGREES);
    for (const PinPlan& plan : plans_)
        std::fill(plan.data, plan.data + std::max(plan.values, 1), TRAP_DEGREES);
    const std::uint32_t amp = op.a & 0xFF;
    for (std::int32_t i = 0; i < mics; ++i) {
        double* x = micSamples(serial, i, bs);
        fillSamples(x, bs, amp == 7 ? static_cast<std::uint32_t>(rng.next() % 10) : amp, rng, i);
    }
    if (op.kind == OpKind::ProcessBad) injectBad(op, serial, mics, bs, rng);
    double* table = doaPlan.data;
    fillDoa(table, doaPlan.values, doaKind, rng, m);

    // Which stretches of the block carry bad or non-zero samples, over
    // the microphones the module reads.
    const bool inputsNull = pinMode == 1;
    badPrefix_.assign(static_cast<std::size_t>(bs) + 1, 0);
    nzPrefix_.assign(static_cast<std::size_t>(bs) + 1, 0);
    for (std::int32_t t = 0; t < bs; ++t) {
        bool bad = false, nz = false;
        if (!inputsNull) {
            for (std::int32_t i = 0; i < std::min(mics, m.numMics); ++i) {
                const PinPlan& plan = plans_[static_cast<std::size_t>(serial ? 0 : i)];
                if (plan.mode != PinMode::Present) continue;
                const double x = micSamples(serial, i, bs)[t];
                if (!(std::fabs(x) <= CLEAN_LIMIT)) bad = true;
                if (x != 0.0) nz = true;
            }
        }
        badPrefix_[static_cast<std::size_t>(t) + 1] = badPrefix_[static_cast<std::size_t>(t)] + bad;
        nzPrefix_[static_cast<std::size_t>(t) + 1] = nzPrefix_[static_cast<std::size_t>(t)] + nz;
    }

    // The arrays Process receives.
    records_.resize(static_cast<std::size_t>(count));
    array_.resize(static_cast<std::size_t>(count));
    for (std::int32_t p = 0; p < count; ++p) {
        const PinPlan& plan = plans_[static_cast<std::size_t>(p)];
        records_[static_cast<std::size_t>(p)].samples =
            plan.mode == PinMode::Present ? plan.data : nullptr;
        array_[static_cast<std::size_t>(p)] =
            plan.mode == PinMode::NullRecord ? nullptr : &records_[static_cast<std::size_t>(p)];
    }
    output_.assign(static_cast<std::size_t>(bs) + (GUARD > 0 ? 16 : 0), SENTINEL);
    if (output_.empty()) output_.push_back(SENTINEL);
    PinBuffer outRecord{outMode == 3 ? nullptr : output_.data()};
    PinBuffer* outArray[1] = {outMode == 2 ? nullptr : &outRecord};
    PinBuffer** inputs = inputsNull ? nullptr : array_.data();
    PinBuffer** outputs = outMode == 1 ? nullptr : outArray;
    const bool outputPresent = outMode == 0;

    const std::uint64_t before = checksum();
    const std::int32_t answer =
        call(current_, true, [&] { return s.inst->process(inputs, outputs, 0x5EED); });
    ++fig_.blocks;
    fig_.samples += static_cast<std::uint64_t>(std::max(mics, 0)) * static_cast<std::uint64_t>(bs);
    if (violation_) fail("process-allocation", "Process allocated memory");
    if (answer != 1) fail("answer", strf("Process answered %d, not 1", answer));
    if (checksum() != before)
        fail("input-modified", "Process wrote into an input pin (or past its end)");
    for (std::size_t k = static_cast<std::size_t>(bs); k < output_.size(); ++k)
        if (!isSentinel(output_[k])) fail("output-overrun", "Process wrote past its output block");

    const double* doaForModel = (inputsNull || doaPlan.mode != PinMode::Present) ? nullptr : table;
    const std::vector<Segment>& segs = segments_;
    fig_.frames += s.model.process(
        doaForModel,
        [&](std::int32_t pos, std::int32_t n) {
            const auto a = static_cast<std::size_t>(pos), b = static_cast<std::size_t>(pos + n);
            return std::make_pair(badPrefix_[b] != badPrefix_[a], nzPrefix_[b] != nzPrefix_[a]);
        },
        segments_);
    for (std::int32_t t = 0; t < bs; ++t) {
        const double y = output_[static_cast<std::size_t>(t)];
        if (!outputPresent) {
            if (!isSentinel(y)) fail("output-absent", "Process wrote through an absent output pin");
            continue;
        }
        if (isSentinel(y))
            fail("output-missing", strf("Process left output sample %d of %d unwritten", t, bs));
    }
    if (outputPresent) {
        for (const Segment& g : segs) {
            for (std::int32_t t = g.pos; t < g.pos + g.count; ++t) {
                const double y = output_[static_cast<std::size_t>(t)];
                if (g.mustFinite && !std::isfinite(y))
                    fail("nonfinite-output",
                         strf("output sample %d is %s although the two frames behind it "
                              "held finite input",
                              t, num(y).c_str()));
                if (g.mustZero && y != 0.0)
                    fail("nonzero-output",
                         strf("output sample %d is %s although all input since the last "
                              "restart was silence",
                              t, num(y).c_str()));
            }
        }
    }
    expectCalls(s, {}, "Process");
    exact_.clear();
}

double* Runner::micSamples(bool serial, std::int32_t i, std::int32_t bs) {
    if (serial) return plans_[0].data + static_cast<std::size_t>(i) * static_cast<std::size_t>(bs);
    return plans_[static_cast<std::size_t>(i)].data;
}

void Runner::fillSamples(double* x, std::int32_t n, std::uint32_t amp, SplitMix& rng,
                         std::int32_t mic) {
    double scale = 0;
    switch (amp) {
        case 0:
            std::fill(x, x + n, 0.0);
            return;
        case 1:
            scale = 2.2250738585072014e-308;
            break;  // below: denormal
        case 2:
            scale = 1e-120;
            break;
        case 3:
            scale = 1.0;
            break;
        case 4:
            scale = 300.0;
            break;
        case 5:
            scale = 1e6;
            break;
        case 6:
            scale = 1e100;
            break;
        case 9:
            scale = 1e-152;
            break;  // squares near the bottom of the normal range
        case 8: {
            const double w = 0.01 + 0.2 * rng.unit();
            for (std::int32_t t = 0; t < n; ++t)
                x[t] = 500.0 * std::sin(w * t + 0.3 * mic) + 20.0 * (rng.unit() - 0.5);
            return;
        }
        default:
            scale = 300.0;
            break;
    }
    for (std::int32_t t = 0; t < n; ++t) x[t] = scale * (2.0 * rng.unit() - 1.0);
}

void Runner::injectBad(const Op& op, bool serial, std::int32_t mics, std::int32_t bs,
                       SplitMix& rng) {
    if (mics <= 0 || bs <= 0) return;
    static const double values[] = {NaN, INF, -INF, DMAX, -DMAX, 1e300};
    const std::uint32_t which = (op.a >> 8) % 7;
    auto value = [&] { return which == 6 ? values[rng.next() % 6] : values[which]; };
    switch ((op.a >> 12) & 3) {
        case 0:  // one sample
            micSamples(serial,
                       static_cast<std::int32_t>(rng.next() % static_cast<std::uint64_t>(mics)),
                       bs)[rng.next() % static_cast<std::uint64_t>(bs)] = value();
            break;
        case 1: {  // a run on microphone 0
            double* x = micSamples(serial, 0, bs);
            const std::int32_t start =
                static_cast<std::int32_t>(rng.next() % static_cast<std::uint64_t>(bs));
            for (std::int32_t t = start; t < std::min(bs, start + 37); ++t) x[t] = value();
            break;
        }
        case 2:  // everything
            for (std::int32_t i = 0; i < mics; ++i) {
                double* x = micSamples(serial, i, bs);
                for (std::int32_t t = 0; t < bs; ++t) x[t] = value();
            }
            break;
        default:  // scattered
            for (std::int32_t i = 0; i < mics; ++i) {
                double* x = micSamples(serial, i, bs);
                for (std::int32_t t = 0; t < bs; ++t)
                    if (rng.next() % 64 == 0) x[t] = value();
            }
            break;
    }
}

void Runner::fillDoa(double* table, std::int32_t n, std::uint32_t kind, SplitMix& rng,
                     const Model& m) {
    const double constant = rng.unit() * 180.0 - 90.0;
    for (std::int32_t k = 0; k < n; ++k) {
        double v = 0;
        switch (kind) {
            case 2:
                v = constant;
                break;
            case 3:
                v = rng.unit() * 180.0 - 90.0;
                break;
            case 4: {
                static const double odd[] = {NaN, INF, -INF, 45.0, -30.0, 0.0};
                v = odd[rng.next() % 6];
                break;
            }
            case 5: {
                static const double far[] = {1e300, -1e300, DMAX, -DMAX, 720.0, -1000.5, 5e-324};
                v = far[rng.next() % 7];
                break;
            }
            case 6:
                v = 0.0;
                break;
            case 7:
                v = k < 4 ? m.currentDoa * 180.0 / PI : rng.unit() * 360.0 - 180.0;
                break;
            default:
                v = rng.unit() * 180.0 - 90.0;
                break;
        }
        table[k] = v;
    }
}

std::uint64_t Runner::checksum() const {
    std::uint64_t h = 1469598103934665603ull;
    for (const PinPlan& plan : plans_) {
        for (std::int32_t k = 0; k < std::max(plan.values, 1) + GUARD; ++k) {
            std::uint64_t bits;
            std::memcpy(&bits, plan.data + k, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

}  // namespace zkhost::validate
