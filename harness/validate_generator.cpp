// The generator: random operation sequences that keep to the host contract
// and to a profile's sizes, drawn from a seed or read from fuzz bytes. It
// follows each instance's sizes with the model, so that later choices fit.
#include <algorithm>
#include <cstring>

#include "harness/validate.h"
#include "harness/validate_model.h"
#include "harness/validate_ops.h"

namespace zkhost::validate {

namespace {

// Randomness: a seeded generator, or the bytes of a fuzz input.

class Source {
public:
    // Each helper below is built on bits(), so a subclass supplies only that. The number of draws
    // matters as much as their values: a draw added or removed anywhere in the generator shifts
    // every later choice made from the same seed or input.
    virtual ~Source() = default;
    virtual std::uint32_t bits() = 0;
    // A source without an end keeps this default; run() asks between operations whether to go on.
    virtual bool exhausted() const { return false; }
    // The result lies in 0 to n - 1. With n == 0 it returns 0 without drawing, so the stream does
    // not advance.
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : bits() % n; }
    // With percent 0 this never holds and with 100 it always does; a draw is consumed either way.
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    // Dividing by 2^32 keeps the result in [0, 1): the largest draw, 4294967295, still gives
    // slightly less than 1.
    double unit() { return static_cast<double>(bits()) / 4294967296.0; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    std::uint64_t wide() { return (static_cast<std::uint64_t>(bits()) << 32) | bits(); }
    // Entries are equally likely, so a table raises the weight of a value by listing it more than
    // once.
    template <typename T, std::size_t N>
    T pick(const T (&v)[N]) {
        return v[below(N)];
    }
};

// The same seed replays the same draws, which makes a generated sequence reproducible. The upper
// half of each 64-bit output is used.
class Prng : public Source {
public:
    explicit Prng(std::uint64_t seed) : mix_(seed) {}
    std::uint32_t bits() override { return static_cast<std::uint32_t>(mix_.next() >> 32); }

private:
    SplitMix mix_;
};

// Borrows the buffer without copying it, so the bytes must outlive the source.
class ByteSource : public Source {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Reads four bytes, most significant first, with zeros past the end: if only 01 02 remain, the
    // result is 0x01020000. An operation begun near the end can therefore still be completed, with
    // zero draws picking the first entry of each table and making every chance() above 0 percent
    // succeed.
    std::uint32_t bits() override {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            v = (v << 8) | (pos_ < size_ ? data_[pos_] : 0u);
            // Moves on even past the end; the bounds test above guards the read, and exhausted()
            // compares with >=.
            ++pos_;
        }
        return v;
    }
    bool exhausted() const override { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Ten of the sixteen cases give edge values: the bounds themselves, points just or well outside
// them, infinities, NaN, the largest finite values, signed zeros, subnormals and huge numbers. The
// other six draw evenly between lo and hi, so callers must expect results outside the range they
// pass.
double randomDouble(Source& src, double lo, double hi) {
    switch (src.below(16)) {
        case 0:
            return lo;
        case 1:
            return hi;
        case 2:
            return lo - src.uniform(1e-9, 10.0);
        case 3:
            return hi + src.uniform(1e-9, 10.0);
        case 4:
            return src.chance(50) ? INF : -INF;
        case 5:
            return NaN;
        case 6:
            return src.chance(50) ? -DMAX : DMAX;
        case 7:
            return src.chance(50) ? -0.0 : 0.0;
        case 8:
            return src.chance(50) ? 5e-324 : -1e-310;
        case 9:
            return src.chance(50) ? 1e300 : -1e300;
        default:
            return src.uniform(lo, hi);
    }
}

// Chooses operations one at a time against predicted instance states. Each operation goes through
// apply() before the next is chosen, since the slot and size choices read slots_; an operation
// emitted without it would leave the later ones fitted to stale sizes.
class Generator {
public:
    Generator(Source& src, const Profile& profile) : src_(src), p_(profile) {}

    Sequence run(std::size_t ops) {
        Sequence out;
        // The 24 spare places cover the 18 operations of largest(), which are emitted in full even
        // when ops is smaller.
        out.reserve(ops + 24);
        // The opening counts towards ops: with ops = 100 it supplies 18 and next() at most 82. It
        // has to come first, because it creates slot 0 without looking whether that slot is taken.
        if (p_.largest) largest(out);
        while (out.size() < ops && !src_.exhausted()) out.push_back(next());
        return out;
    }

    // Counts samples rather than operations, and stops after the block that reaches the target:
    // for 1000 samples in blocks of 512 it ends at 1024. A target of zero or less gives an empty
    // sequence. The source is not asked whether it is exhausted, so progress depends on blocks of
    // positive size continuing to come.
    Sequence soak(std::int64_t samples) {
        Sequence out;
        std::int64_t delivered = 0;
        while (delivered < samples) {
            out.push_back(next());
            const Op& op = out.back();
            // The size is read after next() has applied the operation; a block operation does not
            // change it. A negative size counts as 0, so the total never goes back.
            if (op.kind == OpKind::Process || op.kind == OpKind::ProcessBad)
                delivered += std::max(slots_[op.slot].m.blockSize, 0);
        }
        return out;
    }

private:
    // Destroy clears only alive; m keeps the old values until the next Create, so m describes an
    // instance only while alive is set.
    struct Predicted {
        bool alive = false;
        Model m;
    };

    std::int32_t aliveCount() const {
        std::int32_t n = 0;
        for (int s = 0; s < p_.slots; ++s) n += slots_[s].alive ? 1 : 0;
        return n;
    }
    // Returns -1, without a draw, when no slot qualifies. Callers check aliveCount() first,
    // because the result is used as an index or narrowed to 8 bits, where -1 would become 255. The
    // profile's slots must not exceed MAX_SLOTS, the size of both arrays.
    int pickSlot(bool alive) {
        int candidates[MAX_SLOTS];
        int n = 0;
        for (int s = 0; s < p_.slots; ++s)
            if (slots_[s].alive == alive) candidates[n++] = s;
        return n == 0 ? -1 : candidates[src_.below(static_cast<std::uint32_t>(n))];
    }

    // Limits the sizes singly and also their products, since many microphones with long blocks
    // cost far more than either alone. The products are taken in 64 bits: 500 microphones times a
    // block near the int32 maximum would overflow 32. A negative block counts as no work.
    bool micsFit(std::int32_t mics, std::int32_t fft, std::int32_t block) const {
        return mics <= p_.maxMics && fft <= p_.maxFft &&
               static_cast<std::int64_t>(mics) * std::max(block, 0) <= p_.maxBlockWork &&
               static_cast<std::int64_t>(mics) * fft <= 8 * p_.maxDesignWork;
    }

    // Tries up to twelve sizes against the instance's current microphones and frame length, then
    // settles for 64. About 3 in 100 draws become 0 and 1 in 100 falls between 0 and -2999; such
    // sizes add no block work in micsFit().
    std::int32_t blockSizeFor(const Model& m) {
        static constexpr std::int32_t sizes[] = {
            1,   2,   3,    7,    15,   16,   17,   63,   64,   100,  127,  128,  256,   441,
            480, 512, 1000, 1023, 1024, 1025, 2048, 2049, 3000, 4096, 4097, 8192, 16384, 32768};
        for (int attempt = 0; attempt < 12; ++attempt) {
            std::int32_t b = src_.pick(sizes);
            if (src_.chance(3)) b = 0;
            if (src_.chance(1)) b = -static_cast<std::int32_t>(src_.below(3000));
            if (b <= p_.maxBlock && micsFit(m.numMics, m.fftLength, b)) return b;
        }
        return 64;
    }

    // Gives 1 in 80 percent of cases, 0 in 15 and one of the unusual values in the last 5, since
    // the second chance applies only to the remaining 20 percent.
    std::int32_t flagValue() {
        if (src_.chance(80)) return 1;
        if (src_.chance(75)) return 0;
        static constexpr std::int32_t others[] = {2, -1, 255, IMIN};
        return src_.pick(others);
    }

    Op create(int slot, bool fail) {
        Op op;
        op.kind = fail ? OpKind::CreateFail : OpKind::Create;
        op.slot = static_cast<std::uint8_t>(slot);
        // No instance exists yet, so a fresh model supplies the microphone count and frame length
        // that the block size must fit. The slot's own model may still describe a destroyed
        // predecessor.
        Model probe;
        probe.create(0, 48000);
        op.i = blockSizeFor(probe);
        static constexpr std::int32_t rates[] = {8000,  11025, 16000,  22050, 32000, 44100,  48000,
                                                 48000, 96000, 192000, 1,     0,     -48000, IMAX};
        // Nine times in ten the rate comes from the first ten entries, the ordinary ones. The last
        // four are reached only through the full table, in about 3 percent of cases (10 percent
        // times 4/14). New ordinary rates therefore belong before them, with the 10 adjusted.
        op.a =
            static_cast<std::uint32_t>(src_.chance(90) ? rates[src_.below(10)] : src_.pick(rates));
        // A soak replaces the drawn block size and rate by fixed ones, so its length in samples
        // follows from soakRate.
        if (p_.soak) {
            op.kind = OpKind::Create;
            op.i = 1024;
            op.a = static_cast<std::uint32_t>(p_.soakRate);
        }
        static constexpr std::uint32_t formats[] = {0, 1, 2, 3, 2, 1};
        static constexpr std::int8_t answers[] = {0, 0, 0, 1, -1, 7};
        // The format takes the low byte and the answer the next one. The cast through uint8_t
        // stops -1 from being sign-extended over the higher bits: format 2 with answer -1 gives
        // 0xFF02.
        op.b = src_.pick(formats) |
               (static_cast<std::uint32_t>(static_cast<std::uint8_t>(src_.pick(answers))) << 8);
        // Construction allocates some twenty blocks: the refusal always hits.
        op.seed = fail ? 1 + src_.below(16) : src_.wide();
        return op;
    }

    // A control change the run's sizes allow.
    Op setParameter(int slot, const Model& m) {
        Op op;
        op.slot = static_cast<std::uint8_t>(slot);
        // Repeated identifiers are drawn more often; the switch on valueKind() below sorts the
        // result by value type.
        static constexpr std::int32_t ids[] = {0,  0,  1, 1, 2,  2,  5,  5,  6,    6,   7,
                                               8,  8,  8, 9, 9,  10, 11, 11, 12,   12,  13,
                                               16, 16, 3, 4, 14, 15, -1, 17, 1000, IMIN};
        op.id = src_.pick(ids);
        // Four of forty outcomes, 10 percent together, leave the typed path for null pointers,
        // texts or raw bytes.
        switch (src_.below(40)) {
            case 0:
                op.kind = OpKind::SetNull;
                return op;
            case 1:
                op.kind = OpKind::GetNull;
                return op;
            // Raw bytes and texts read as a count or a length would ask for
            // sizes the profile may not allow.
            case 2:
                op.kind = OpKind::SetText;
                op.seed = src_.below(7);
                // Moves the text to another control, so apply() need not follow a count or length
                // it could not have checked.
                if (op.id == 0 || op.id == 8) op.id = 4;
                return op;
            case 3:
                op.kind = OpKind::SetRaw;
                op.seed = src_.wide();
                if (op.id == 0 || op.id == 8) op.id = 2;
                return op;
            default:
                break;
        }
        if (op.id == 0 || op.id == 8) {
            // Identifiers 0 and 8 change the sizes, so their values come from helpers that test
            // them against the profile. Without p_.failures the chance is not drawn at all,
            // because && stops early.
            op.kind = p_.failures && src_.chance(15) ? OpKind::SetFail : OpKind::SetInt;
            if (op.kind == OpKind::SetFail) op.seed = 1 + src_.below(12);
            op.i = op.id == 0 ? micsValue(m) : fftValue(m);
            return op;
        }
        switch (valueKind(op.id)) {
            case 'i': {
                op.kind = OpKind::SetInt;
                static constexpr std::int32_t values[] = {0, 1, 1,  0,   2,    3,
                                                          4, 5, -1, 100, IMAX, IMIN};
                op.i = src_.pick(values);
                return op;
            }
            case 'b': {
                op.kind = OpKind::SetByte;
                static constexpr std::uint8_t values[] = {0, 1, 1, 0, 1, 2, 255, 3, 100};
                op.i = src_.pick(values);
                return op;
            }
            case 'd': {
                op.kind = OpKind::SetDouble;
                switch (op.id) {
                    case 2:
                        // Mostly a narrow range, and in one case of five a wide one;
                        // randomDouble() adds values outside either.
                        op.d = randomDouble(src_, 0.0, src_.chance(80) ? 0.2 : 100.0);
                        break;
                    case 5:
                        op.d = randomDouble(src_, -90.0, 90.0);
                        break;
                    case 10:
                        op.d = randomDouble(src_, 0.0, 1.0);
                        break;
                    case 11:
                        op.d = randomDouble(src_, 0.1, 90.0);
                        break;
                    case 12:
                        op.d = randomDouble(src_, 0.01, 3.0);
                        break;
                    default:
                        op.d = randomDouble(src_, -1.0, 1.0);
                        break;
                }
                return op;
            }
            default: {
                // Displays and unknown identifiers, in any type.
                op.kind = src_.chance(50) ? OpKind::SetDouble : OpKind::SetInt;
                // Both values are filled in, so the operation is complete whichever of the two
                // kinds was drawn.
                op.d = randomDouble(src_, -1.0, 1.0);
                op.i = src_.chance(50) ? 1 : IMAX;
                return op;
            }
        }
    }

    // Returns the raw value but tests the one it is clamped to: 600 is checked as 500 and -1000 as
    // 1. Out-of-range requests thus still occur, but only where their clamped result fits the
    // profile. After sixteen misses it falls back to 1 to 4 microphones.
    std::int64_t micsValue(const Model& m) {
        static constexpr std::int32_t values[] = {1,   2,  3,  4,     5,   6,   7,    8,   13,
                                                  16,  31, 32, 64,    100, 128, 255,  256, 499,
                                                  500, 0,  -1, -1000, 501, 600, IMAX, IMIN};
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::int32_t v = src_.pick(values);
            if (micsFit(clampTo(v, 1, 500), m.fftLength, m.blockSize)) return v;
        }
        return 1 + src_.below(4);
    }

    // Tests the frame length after clamping and rounding up to a power of two, yet returns the
    // value as drawn. A request for 1025 is checked as 2048, and 8193 is clamped to 8192. Testing
    // the raw number would underestimate the cost. The fallback is 16, 32, 64 or 128.
    std::int64_t fftValue(const Model& m) {
        static constexpr std::int32_t values[] = {16,   17,  20,   32,   64,   100,   128,  255,
                                                  256,  512, 1000, 1024, 1025, 2048,  4096, 4097,
                                                  8192, 0,   5,    -1,   8193, 10000, IMAX, IMIN};
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::int32_t v = src_.pick(values);
            if (micsFit(m.numMics, powerOfTwoAtLeast(clampTo(v, 16, 8192)), m.blockSize)) return v;
        }
        return 16 << src_.below(4);
    }

    Op process(int slot, const Model& m, bool bad) {
        Op op;
        op.kind = bad ? OpKind::ProcessBad : OpKind::Process;
        op.slot = static_cast<std::uint8_t>(slot);
        op.seed = src_.wide();
        static constexpr std::uint32_t amps[] = {0, 1, 2, 3, 4, 4, 4, 5, 6, 7, 8, 8, 4, 0, 9};
        op.a = src_.pick(amps);
        // A bad call adds two fields above the low byte, at bits 8 to 10 and 12 to 13. Both may be
        // 0.
        if (bad) op.a |= (src_.below(7) << 8) | (src_.below(4) << 12);
        std::uint32_t pins = src_.chance(85) ? 0 : 1 + src_.below(2);
        std::uint32_t out = src_.chance(90) ? 0 : 1 + src_.below(3);
        // Drawn from 0 to 7. The limit below is tighter than the one in micsFit(), which admits
        // eight times maxDesignWork: instances between the two are allowed, but have the values 3,
        // 4, 5 and 7 replaced by 2 or 0.
        std::uint32_t doa = src_.below(8);
        // The direction changes every frame only where redesigns stay cheap.
        if (static_cast<std::int64_t>(m.numMics) * m.fftLength > p_.maxDesignWork &&
            (doa == 3 || doa == 4 || doa == 5 || doa == 7))
            doa = src_.chance(50) ? 2 : 0;
        // Pins take bits 0 to 1, out bits 2 to 3 and doa bits 4 to 6. Pins 1, out 2 and doa 5 give
        // 1 + 8 + 80 = 89. A wider range for one field would run into the next.
        op.b = pins | (out << 2) | (doa << 4);
        return op;
    }

    // The largest instance the controls allow, in both input structures and
    // at two block sizes, a few frames each, then back down to the smallest.
    void largest(Sequence& out) {
        // Goes through apply() like the operations of next(), so the random part that follows
        // starts from the sizes this opening leaves behind.
        auto add = [&](Op op) {
            op.slot = 0;
            apply(op);
            out.push_back(op);
        };
        auto set = [&](std::int32_t id, std::int64_t v, OpKind kind = OpKind::SetInt) {
            Op op;
            op.kind = kind;
            op.id = id;
            op.i = v;
            add(op);
        };
        // Sets doa directly, without the cost check that process() makes.
        auto block = [&](std::uint32_t amp, std::uint32_t doa) {
            Op op;
            op.kind = OpKind::Process;
            op.seed = src_.wide();
            op.a = amp;
            op.b = doa << 4;
            add(op);
        };
        // Fixed values instead of create(), whose block size is held to the profile's limits and
        // whose rate is random.
        Op create;
        create.kind = OpKind::Create;
        create.i = 8192;
        create.a = 48000;
        create.b = 1;
        create.seed = src_.wide();
        add(create);
        set(CtrlNumMic, 500);
        set(CtrlFftLength, 8192);
        block(8, 2);
        block(8, 0);
        block(4, 6);
        set(CtrlInputStructure, 1, OpKind::SetByte);
        block(8, 2);
        block(0, 0);
        // Doubles the block while 500 microphones are in force, which makes 500 * 16384 =
        // 8,192,000 input samples in a single call.
        Op bigger;
        bigger.kind = OpKind::BlockSize;
        bigger.i = 16384;
        bigger.a = 1;
        add(bigger);
        // Doa 3 is one of the values process() withholds from costly instances; here it meets 500
        // microphones and a frame length of 8192.
        block(8, 3);
        set(CtrlFftLength, 16);
        block(8, 3);
        set(CtrlNumMic, 1);
        set(CtrlInputStructure, 0, OpKind::SetByte);
        block(4, 3);
        set(CtrlNumMic, 600);
        // The request before this lies above 500, the bound micsValue() clamps to, so the block
        // runs after an out-of-range count.
        block(4, 2);
    }

    // The soak: mostly blocks of audio, and every few blocks a change of a
    // control, of the block size, or a Reset; the rate stays.
    Op nextSoak() {
        Op op;
        // Taken for the first operation only: nothing in a soak destroys the instance.
        if (aliveCount() == 0) return create(pickSlot(false), false);
        const int s = pickSlot(true);
        Model& m = slots_[s].m;
        // Out of 1000: 780 good blocks, 5 bad ones, 45 block sizes, 15 resets, 5 rate calls and
        // 150 control changes.
        const std::uint32_t roll = src_.below(1000);
        if (roll < 780) {
            op = process(s, m, false);
            static constexpr std::uint32_t amps[] = {8, 8, 8, 4, 4, 3, 0, 5};
            // Replaces the amplitude choice process() made with a table of its own; for a good
            // call op.a holds nothing else, so no other field is lost.
            op.a = src_.pick(amps);
        } else if (roll < 785) {
            op = process(s, m, true);
        } else if (roll < 830) {
            op.kind = OpKind::BlockSize;
            op.slot = static_cast<std::uint8_t>(s);
            op.i = blockSizeFor(m);
            // A size of zero or less would deliver no samples, and soak() would make no progress
            // until the next change.
            if (op.i <= 0) op.i = 512;
            op.a = 1;
        } else if (roll < 845) {
            op.kind = OpKind::Reset;
            op.slot = static_cast<std::uint8_t>(s);
        } else if (roll < 850) {
            op.kind = OpKind::SampleRate;
            op.slot = static_cast<std::uint8_t>(s);
            op.i = src_.chance(50) ? m.sampleRate : 44100;
            // The flag is 1 only if the value equals the rate already held. With 48000 held, the
            // pairs are 48000 with 1 and 44100 with 0.
            op.a = op.i == m.sampleRate ? 1 : 0;
        } else {
            op = setParameter(s, m);
        }
        return op;
    }

    Op next() {
        if (p_.soak) {
            const Op op = nextSoak();
            apply(op);
            return op;
        }
        // Without a reach flag, ordinary() is used alone and no extra draw is made.
        if (!p_.overflow && !p_.traps && !p_.reentry && !p_.reentryLoad && !p_.reload) {
            const Op op = ordinary();
            apply(op);
            return op;
        }
        // Overflow takes precedence over reload when both are set. The additions below rely on
        // their order: addTraps() may rewrite the rate and flag from which addNest() counts host
        // calls, and that count needs the model as it stands before the operation, so apply()
        // comes last.
        Op op = p_.overflow ? nextOverflow() : p_.reload ? nextReload() : ordinary();
        if (p_.traps) addTraps(op);
        if (p_.reentry) addNest(op);
        if (p_.reentryLoad) addLoadNest(op);
        apply(op);
        return op;
    }

    // An operation of the ordinary runs (the stream of random numbers it
    // draws is that of the runs before the reach profiles existed).
    Op ordinary() {
        const int alive = aliveCount();
        const int free = p_.slots - alive;
        Op op;
        if (alive == 0) {
            // A creation meant to fail leaves the slot unoccupied in apply(), so the next
            // operation comes here again.
            op = create(pickSlot(false), p_.failures && src_.chance(10));
        } else {
            const int s = pickSlot(true);
            Model& m = slots_[s].m;
            // With many slots or reloading, creation takes 150 of 1000 rolls and destruction 130,
            // against 30 and 20 otherwise. Blocks then keep only rolls 280 to 419 in place of 60
            // to 419.
            const bool lifecycle = p_.slots > 4 || p_.reload;
            const std::uint32_t roll = src_.below(1000);
            if (roll < (lifecycle ? 150u : 30u) && free > 0) {
                op = create(pickSlot(false), p_.failures && src_.chance(15));
            } else if (roll < (lifecycle ? 280u : 50u)) {
                // Rolls meant for a creation land here too when no slot is free, so a full set of
                // instances is thinned out sooner.
                op.kind = OpKind::Destroy;
                op.slot = static_cast<std::uint8_t>(s);
                op.a = src_.below(3);
            } else if (roll < 60) {
                op.kind = src_.chance(50) ? OpKind::UnloadNull : OpKind::DefProps;
                op.a = src_.below(2);
            } else if (roll < 420) {
                op = process(s, m, false);
            } else if (roll < 440) {
                op = process(s, m, true);
            } else if (roll < 470) {
                op.kind = OpKind::Reset;
                op.slot = static_cast<std::uint8_t>(s);
            } else if (roll < 500) {
                op.kind = OpKind::SampleRate;
                op.slot = static_cast<std::uint8_t>(s);
                static constexpr std::int32_t rates[] = {8000,  16000, 22050, 44100, 48000,
                                                         96000, 1,     0,     -1,    IMAX};
                // Repeats the current rate in about a third of the calls, so that changes to the
                // same value occur as well.
                op.i = src_.chance(30) ? m.sampleRate : src_.pick(rates);
                op.a = static_cast<std::uint32_t>(flagValue());
            } else if (roll < 550) {
                op.kind = OpKind::BlockSize;
                op.slot = static_cast<std::uint8_t>(s);
                // Asks for the size already held in 15 percent of cases, to include calls that
                // change nothing.
                op.i = src_.chance(15) ? m.blockSize : blockSizeFor(m);
                op.a = static_cast<std::uint32_t>(flagValue());
            } else if (roll < 560) {
                op.kind = OpKind::Register;
                op.slot = static_cast<std::uint8_t>(s);
            } else if (roll < 570) {
                op.kind = OpKind::GetName;
                op.slot = static_cast<std::uint8_t>(s);
            } else if (roll < 580) {
                op.kind = OpKind::Reserved;
                op.slot = static_cast<std::uint8_t>(s);
                static constexpr std::int32_t which[] = {4, 13, 14, 15, 16, 17, 18, 21, 22, 23, 24};
                op.id = src_.pick(which);
                op.seed = src_.wide();
            } else if (roll < 590) {
                op.kind = OpKind::Events;
                op.slot = static_cast<std::uint8_t>(s);
                op.id = 6 + static_cast<std::int32_t>(src_.below(4));
                op.seed = src_.wide();
            } else if (roll < 620) {
                op.kind = OpKind::PinQuery;
                op.slot = static_cast<std::uint8_t>(s);
                static constexpr std::int32_t pins[] = {0,  1,    2,    3,   4,   5,
                                                        -1, IMIN, IMAX, 499, 500, 501};
                // Half the queries run from 0 to two past micPins(): with a result of 4 they cover
                // 0 to 6, so both valid and just invalid indices appear. The rest use fixed
                // values, including the int32 extremes.
                op.id = src_.chance(50) ? static_cast<std::int32_t>(src_.below(
                                              static_cast<std::uint32_t>(m.micPins() + 3)))
                                        : src_.pick(pins);
                static constexpr std::int32_t dirs[] = {0, 0, 1, 1, 2, -1, IMAX};
                op.a = static_cast<std::uint32_t>(src_.pick(dirs));
                op.b = src_.chance(5) ? 1 : 0;
            } else {
                op = setParameter(s, m);
            }
        }
        return op;
    }

    // --- reach ---

    // The most samples one pin may hold: int32, and 8 bytes a sample within
    // ptrdiff_t (2^28 - 1 on a 32-bit build).
    static std::int64_t pinLimit() {
        // Halves from the int32 maximum until a count fits, then adds ever smaller steps while the
        // sum still fits. This finds the largest count provided that every count below a fitting
        // one fits too. For a limit of 2^28 - 1, three halvings reach it exactly and no step is
        // added.
        std::int64_t n = IMAX;
        while (!pinCountFits(n)) n /= 2;
        std::int64_t step = n;
        while (step > 0) {
            if (pinCountFits(n + step)) n += step;
            step /= 2;
        }
        return n;
    }

    // Clamps before narrowing. Twice 2147483647 is 4294967294, which a plain conversion would turn
    // into -2 instead of a value at the limit.
    static std::int32_t toSize(std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, IMIN, IMAX));
    }

    // A block size near the limit of m's pins, or an ordinary one.
    std::int32_t limitBlockSize(const Model& m) {
        if (src_.chance(35)) return blockSizeFor(m);
        // With structure 1 a single pin holds the samples of all microphones, so the limit is
        // divided by their number. For a limit of 2147483647 and 4 microphones this gives
        // 536870911: times 4 it is 2147483644, while one more sample per microphone makes
        // 2147483648 and crosses the limit.
        const std::int64_t limit = pinLimit() / (m.structure == 1 ? m.numMics : 1);
        const std::int64_t near[] = {limit,
                                     limit + 1,
                                     limit - 1,
                                     2 * limit,
                                     IMAX,
                                     IMAX - 1,
                                     std::int64_t{1} << 30,
                                     (std::int64_t{1} << 28) - 1,
                                     std::int64_t{1} << 28,
                                     (std::int64_t{1} << 28) + 1,
                                     IMAX / 500,
                                     IMAX / 500 + 1,
                                     pinLimit() / 500,
                                     pinLimit() / 500 + 1,
                                     IMIN,
                                     -(std::int64_t{1} << 30),
                                     0};
        return toSize(src_.pick(near));
    }

    // A microphone count near the limit of m's "Serial" pin.
    std::int32_t limitMics(const Model& m) {
        // The test avoids a division by zero or by a negative size. For blocks of 2^24 samples and
        // a limit of 2^31 - 1 the result is 127, since 128 microphones would need 2^31 samples.
        const std::int64_t limit = m.blockSize > 0 ? pinLimit() / m.blockSize : 500;
        const std::int64_t values[] = {limit, limit + 1, limit - 1, 500, 499, 1, 2, 4, 600, IMAX};
        if (src_.chance(20)) return static_cast<std::int32_t>(1 + src_.below(500));
        return toSize(src_.pick(values));
    }

    // Process only where the host can give the pins the module announced.
    bool processFits(const Model& m) const {
        // A size of zero or less needs no sample buffers, so the work limits do not apply.
        if (m.blockSize <= 0) return true;
        const std::int64_t work = static_cast<std::int64_t>(m.numMics) * m.blockSize;
        return m.blockSize <= p_.maxBlock && work <= p_.maxBlockWork &&
               static_cast<std::int64_t>(m.numMics) * m.fftLength <= 8 * p_.maxDesignWork;
    }

    Op nextOverflow() {
        Op op;
        if (aliveCount() == 0) {
            const int slot = pickSlot(false);
            op = create(slot, false);
            // The limit must come from a new instance's microphones and structure, not from
            // whatever the slot held before. The result replaces the ordinary size chosen by
            // create().
            Model probe;
            probe.create(0, 48000);
            op.i = limitBlockSize(probe);
            return op;
        }
        const int s = pickSlot(true);
        const Model& m = slots_[s].m;
        op.slot = static_cast<std::uint8_t>(s);
        // Short frames first: the frame length plays no part in the pin
        // sizes, and with hundreds of microphones every redesign costs
        // microphones x frame length.
        if (m.fftLength > p_.maxFft) {
            op.kind = OpKind::SetInt;
            op.id = CtrlFftLength;
            // Gives 16, 32, 64, 128 or 256.
            op.i = 16 << src_.below(5);
            return op;
        }
        const std::uint32_t roll = src_.below(1000);
        if (roll < 25 && aliveCount() < p_.slots) {
            const int slot = pickSlot(false);
            op = create(slot, false);
            Model probe;
            probe.create(0, 48000);
            op.i = limitBlockSize(probe);
        } else if (roll < 50) {
            op.kind = OpKind::Destroy;
            op.a = src_.below(3);
        } else if (roll < 230) {
            op.kind = OpKind::BlockSize;
            op.i = limitBlockSize(m);
            op.a = src_.chance(90) ? 1 : static_cast<std::uint32_t>(flagValue());
        } else if (roll < 380) {
            op.kind = OpKind::SetInt;
            op.id = CtrlNumMic;
            op.i = limitMics(m);
        } else if (roll < 480) {
            op.kind = OpKind::SetByte;
            op.id = CtrlInputStructure;
            // Mostly switches to the other structure, because that alone can carry a pin across
            // the limit while the block size and microphone count stay the same. The remaining
            // cases draw 0, 1 or 2.
            op.i = src_.chance(60) ? (m.structure == 1 ? 0 : 1) : src_.below(3);
        } else if (roll < 530) {
            op.kind = OpKind::SetInt;
            op.id = CtrlFftLength;
            static constexpr std::int32_t ffts[] = {16, 17, 32, 64, 100, 128, 256, 0, -1};
            op.i = src_.pick(ffts);
        } else if (roll < 740 && processFits(m)) {
            op = process(s, m, src_.chance(5));
        } else if (roll < 790) {
            // Rolls 530 to 739 arrive here as well when processFits() refuses, so instances with
            // oversized blocks are reset more often.
            op.kind = OpKind::Reset;
        } else if (roll < 880) {
            op.kind = OpKind::PinQuery;
            static constexpr std::int32_t pins[] = {0, 1, 2, 3, 4, 499, 500, 501, -1, IMAX};
            op.id = src_.pick(pins);
            static constexpr std::int32_t dirs[] = {0, 0, 1, 2};
            op.a = static_cast<std::uint32_t>(src_.pick(dirs));
        } else if (roll < 920) {
            op.kind = OpKind::SampleRate;
            op.i = src_.chance(50) ? 44100 : 48000;
            op.a = 1;
        } else {
            // Any other control; the counts, lengths and texts stay out
            // (micsValue and fftValue assume ordinary block sizes).
            op = setParameter(s, m);
            if (op.id == CtrlNumMic || op.id == CtrlFftLength || op.kind == OpKind::SetFail ||
                op.kind == OpKind::SetText || op.kind == OpKind::SetRaw) {
                // Starts from an empty operation so that no identifier, value or seed of the
                // rejected change is left in it; the slot must then be set again.
                op = Op{};
                op.kind = OpKind::GetName;
                op.slot = static_cast<std::uint8_t>(s);
            }
        }
        return op;
    }

    // Instances one after another, and between two of them (none alive)
    // the module file closed and opened again.
    Op nextReload() {
        // The chance is drawn only when nothing is alive. In the other 60 percent ordinary()
        // creates an instance, so several reloads may follow one another before the next creation.
        if (aliveCount() == 0 && src_.chance(40)) {
            Op op;
            op.kind = OpKind::Reload;
            return op;
        }
        return ordinary();
    }

    void addTraps(Op& op) {
        if (op.kind == OpKind::Reload) return;
        // Rates whose derived values are infinite, tiny or negative.
        static constexpr std::int32_t rates[] = {0, 0, 1, -1, -48000, IMAX, IMIN, 7};
        if ((op.kind == OpKind::Create || op.kind == OpKind::CreateFail) && src_.chance(30))
            op.a = static_cast<std::uint32_t>(src_.pick(rates));
        // The flag is forced to 1 along with the rate, replacing whatever flagValue() had chosen.
        if (op.kind == OpKind::SampleRate && src_.chance(40)) {
            op.i = src_.pick(rates);
            op.a = 1;
        }
        if (src_.chance(75)) op.traps = 1;
    }

    // How many host calls op makes on m.
    static std::size_t hostCallsOf(const Op& op, const Model& m) {
        // Runs the operation on a copy, so counting leaves the prediction alone; apply() makes the
        // real change later. The count is the number of entries the model adds to e.
        Model c = m;
        Expects e;
        switch (op.kind) {
            case OpKind::SetInt:
            case OpKind::SetDouble:
            case OpKind::SetByte: {
                std::uint8_t buffer[VALUE_BUFFER] = {};
                valueBytes(op, buffer);
                c.set(op.id, buffer, false, &e);
                break;
            }
            case OpKind::BlockSize:
                c.onBlockSize(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a), &e);
                break;
            case OpKind::SampleRate:
                c.onSampleRate(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a),
                               &e);
                break;
            case OpKind::Events:
                return 1;
            // Other kinds leave e empty and count as 0, which makes addNest() skip them.
            default:
                break;
        }
        return e.size();
    }

    // A call the host makes back into the instance: a control change, a
    // block-size or rate change, within the profile's sizes.
    bool nestedChange(Op& op, const Model& m) {
        // Chooses a block size in 15 percent of cases, a rate in 10 and a control in 75. Values
        // are fitted to m as it is passed in, before the outer operation takes effect.
        const std::uint32_t roll = src_.below(100);
        if (roll < 15) {
            op.nest = Nest::BlockSize;
            op.nestI = blockSizeFor(m);
            return true;
        }
        if (roll < 25) {
            static constexpr std::int32_t rates[] = {8000, 16000, 44100, 48000, 96000};
            op.nest = Nest::SampleRate;
            op.nestI = src_.pick(rates);
            return true;
        }
        const Op change = setParameter(op.slot, m);
        switch (change.kind) {
            case OpKind::SetInt:
            // Nested as a plain change: only the value and identifier are taken over, not the
            // failure seed.
            case OpKind::SetFail:
                op.nest = Nest::SetInt;
                op.nestI = change.i;
                break;
            case OpKind::SetDouble:
                op.nest = Nest::SetDouble;
                op.nestD = change.d;
                break;
            case OpKind::SetByte:
                op.nest = Nest::SetByte;
                op.nestI = change.i;
                break;
            default:
                // Null, text and raw changes have no nested form. The operation is returned
                // untouched, and the caller decides what to do instead.
                return false;
        }
        op.nestId = change.id;
        return true;
    }

    void addNest(Op& op) {
        const bool outer = op.kind == OpKind::SetInt || op.kind == OpKind::SetDouble ||
                           op.kind == OpKind::SetByte || op.kind == OpKind::BlockSize ||
                           op.kind == OpKind::SampleRate || op.kind == OpKind::Events;
        if (!outer || !src_.chance(70)) return;
        const Model& m = slots_[op.slot].m;
        const std::size_t calls = hostCallsOf(op, m);
        // Without a host call there is no moment at which the host could call back; below(0) would
        // also wrongly suggest position 0.
        if (calls == 0) return;
        if (src_.chance(30)) {
            op.nest = Nest::ReadBack;
            return;
        }
        if (!nestedChange(op, m)) return;
        // A position among the predicted calls, counted from 0: with three calls it is 0, 1 or 2.
        op.nestAt = static_cast<std::int32_t>(src_.below(static_cast<std::uint32_t>(calls)));
    }

    void addLoadNest(Op& op) {
        if (op.kind != OpKind::Create || !src_.chance(80)) return;
        // The slot's model is not yet updated for this Create, so a new one is built from the
        // operation's own block size and rate. It must follow addTraps(), which may have replaced
        // that rate.
        Model m;
        m.create(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a));
        if (src_.chance(10)) {
            op.nest = Nest::Reset;
        } else if (src_.chance(40)) {
            // The changes that reallocate or relayout, most of all.
            static constexpr std::int32_t ids[] = {CtrlFftLength, CtrlNumMic, CtrlInputStructure};
            op.nestId = src_.pick(ids);
            if (op.nestId == CtrlInputStructure) {
                op.nest = Nest::SetByte;
                op.nestI = 1;
            } else {
                op.nest = Nest::SetInt;
                static constexpr std::int32_t ffts[] = {16, 64, 2048, 4096, 8192};
                static constexpr std::int32_t mics[] = {1, 2, 8, 16, 64};
                op.nestI = op.nestId == CtrlFftLength ? src_.pick(ffts) : src_.pick(mics);
            }
        } else if (!nestedChange(op, m)) {
            op.nest = Nest::Reset;
        }
        op.nestAt = static_cast<std::int32_t>(src_.below(3));
    }

    // Follows the sizes the module will hold, so that later choices stay
    // within the profile. Refusals are assumed not to happen.
    void apply(const Op& op) {
        // Keeps slots_ in step with the emitted operations. Kinds without a case, CreateFail and
        // Process among them, leave the slot's state as it was, so a failed creation does not make
        // it alive.
        Predicted& p = slots_[op.slot];
        switch (op.kind) {
            case OpKind::Create:
                p.alive = true;
                p.m.create(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a));
                break;
            case OpKind::Destroy:
                p.alive = false;
                break;
            case OpKind::SetInt:
            case OpKind::SetFail:
            case OpKind::SetByte:
            case OpKind::SetDouble: {
                // The model takes a control value as raw bytes, so each kind is stored in its own
                // width: 8 bytes for a double, 1 for a byte and 4 for an integer. The integer is
                // narrowed first, because copying 4 bytes straight from a 64-bit field would
                // depend on byte order.
                std::uint8_t buf[8] = {};
                if (op.kind == OpKind::SetDouble) {
                    std::memcpy(buf, &op.d, 8);
                } else if (op.kind == OpKind::SetByte) {
                    buf[0] = static_cast<std::uint8_t>(op.i);
                } else {
                    const auto v = static_cast<std::int32_t>(op.i);
                    std::memcpy(buf, &v, 4);
                }
                // The null pointer asks for no record of host calls; only the resulting state is
                // wanted here.
                p.m.set(op.id, buf, false, nullptr);
                break;
            }
            case OpKind::SetRaw: {
                std::uint8_t buf[8];
                // The bytes are derived from the seed again, so the operation need not carry a
                // buffer.
                rawBytes(op.seed, buf);
                p.m.set(op.id, buf, false, nullptr);
                break;
            }
            case OpKind::BlockSize:
                p.m.onBlockSize(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a),
                                nullptr);
                break;
            case OpKind::SampleRate:
                p.m.onSampleRate(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a),
                                 nullptr);
                break;
            default:
                break;
        }
        // A nested change after construction: followed as if it came after
        // the operation (the sizes are the same in either order).
        if (op.nest != Nest::None && op.kind != OpKind::Create) applyNestedCall(p.m, op);
    }

    // Held by reference: the source must outlive the generator, and its position advances with
    // every choice.
    Source& src_;
    Profile p_;
    Predicted slots_[MAX_SLOTS];
};

}  // namespace

// The same seed, profile and count give the same sequence again.
Sequence generate(std::uint64_t seed, const Profile& profile, std::size_t ops) {
    Prng src(seed);
    Generator g(src, profile);
    return g.run(ops);
}

Sequence decode(const std::uint8_t* data, std::size_t size, const Profile& profile) {
    ByteSource src(data, size);
    Generator g(src, profile);
    // The count is only an upper bound. An operation from next() uses at least one four-byte draw,
    // so 100 bytes yield at most 25 of them, well below the bound of 51, and the end of the input
    // stops the run. Empty input yields nothing beyond the opening of largest(), if the profile
    // asks for it.
    return g.run(size / 2 + 1);
}

Sequence generateSoak(std::uint64_t seed, const Profile& profile, double seconds) {
    Prng src(seed);
    // Works on a copy, so the caller's profile keeps its own slots and soak setting. With soak
    // set, next() ignores the reach flags, and soak() does not run the largest() opening.
    Profile p = profile;
    p.soak = true;
    p.slots = 1;
    Generator g(src, p);
    // Converts the duration to samples, dropping any fraction: 2.5 seconds at a rate of 48000 is
    // 120000.
    return g.soak(static_cast<std::int64_t>(seconds * p.soakRate));
}

}  // namespace zkhost::validate
