// The complex engine and the split steps, written once over value types that
// each instruction-set translation unit supplies. Included inside an
// anonymous namespace of that unit (after its system headers), so that every
// function here is compiled for that unit's instruction set only and never
// merged with another unit's copy; it therefore includes nothing itself and
// uses no inline library code (only the memmove builtin).
//
// The unit defines, before instantiating Engine<Isa>:
//   Isa::C   one complex value;  Isa::G  four complex values (a column group)
//   each with D (doubles per value), load, store, +, -, negI (times -i),
//   posI (times +i), mulw / mulwc (times a twiddle (cos, -sin) at an address,
//   or its conjugate; G broadcasts it to every lane), scale; a Factor type
//   (a twiddle prepared for repeated use: Factor::prepare(address)) with
//   times<Inv>(value, factor); for G also mulLanes<Inv> (lane j times its own
//   factor at address + 2j);
//   Isa::rowStages<Inv>(data, L, B, tw, scaling, sf): the twiddled radix-4
//   stages B .. L/4 of a row, the last one scaled when scaling (optionally
//   also Isa::rowKernel<Inv>(spec, data, c, scaling, sf, ahead), the whole
//   kernel of the spec's kernel table, which then replaces the generic one);
//   Isa::SplitV, the value type of the split steps (C or two values);
//   Isa::bitReverse(src, dst, k, table) (may be Engine::bitReverseByValue);
//   optionally Isa::bitReverseFirstPass(spec, src, dst, work, ahead) ->
//   bool, the out-of-place permutation together with the first pass of
//   every kernel row (false: not done for this length; work, the call's
//   work area, is free to use as scratch), followed by
//   Isa::rowKernel<Inv, true> (the kernel without its first pass);
//   optionally Isa::bitReverseFirstPassInPlace(spec, data, work) -> bool, the
//   same for the in-place inverse;
//   optionally Isa::kernelInPlace(spec, data, scaling, sf, ahead) -> bool,
//   the whole in-place inverse (permutation and kernel) of the lengths it
//   takes;
//   Isa::rowFirstPass<Inv, Scale>(data, L, c, tw, sf) (may be firstPass<C>);
//   Isa::complex32<Inv>(src, dst, scaling, sf), the straight-line 32 points;
//   Isa::combineBlocks<Inv>(a, b, bt), the pass joining two 1024-point
//   halves (may be Engine::combineBlocksByValue);
//   optionally Isa::columnGroup<Inv>(d, P, c, t, tw, work), the column
//   step on one group of four columns, which then replaces the generic one;
//   optionally Isa::ownsColumns(spec, l) -> bool, true when the unit does
//   both steps of level l itself, with Isa::rowKernelForColumns<Inv, Pre>
//   (spec, row, c, scaling, sf, ahead) on each row (a kernel row that may leave
//   its values in the unit's own arrangement) and Isa::columnPass<Inv>
//   (spec, l, d, P, c, work), the whole column step of the level;
//   optionally Isa::bitReverseFirstPassHalves(spec, lower, upper, dst, work,
//   ahead) -> bool, bitReverseFirstPass from a source in two separate halves;
//   optionally Isa::splitForwardPacked(d, m, tab), the one-level forward
//   split with the same arithmetic as splitForwardToPacked;
//   optionally Isa::filterPair(filter, x) for C and SplitV and
//   Isa::filterReal(a, b), the packed product of a filter with a spectrum
//   (pairs, and the real values a times b), rounded exactly as the product
//   pass of the vector primitives, with no fused multiply-add; the unit then
//   offers the product fused into the inverse split.
// ahead is the call's read-ahead (null for none), which the hooks that take
// it may touch between their steps; the generic code only passes it on.

#define ZK_FFT_INLINE __attribute__((always_inline)) inline

using Size = decltype(sizeof(0));

// Times -i in the forward direction, +i in the inverse one.
template <bool Inv, class T>
ZK_FFT_INLINE T rotFwd(T a) {
    if constexpr (Inv)
        return posI(a);
    else
        return negI(a);
}
template <bool Inv, class T>
ZK_FFT_INLINE T rotBwd(T a) {
    if constexpr (Inv)
        return negI(a);
    else
        return posI(a);
}
template <bool Inv, class T>
ZK_FFT_INLINE T twiddle(T a, const double* w) {
    if constexpr (Inv)
        return mulwc(a, w);
    else
        return mulw(a, w);
}

// The first kernel stage, radix-4 butterflies over groups of four
// neighbours, on values in registers.
template <class T, bool Inv>
ZK_FFT_INLINE void firstStage4(T* a) {
    const T t0 = a[0] + a[1], t1 = a[0] - a[1], t2 = a[2] + a[3], t3 = a[2] - a[3];
    a[0] = t0 + t2;
    a[1] = t1 + rotFwd<Inv>(t3);
    a[2] = t0 - t2;
    a[3] = t1 + rotBwd<Inv>(t3);
}

// Where a pass reads and writes its values: value v of a contiguous array.
template <class T>
struct Contiguous {
    double* d;
    ZK_FFT_INLINE T load(Size v) const { return T::load(d + v * T::D); }
    ZK_FFT_INLINE void store(Size v, const T& x) const { x.store(d + v * T::D); }
};

// A column group as it stands in a row of the data: T::loadRow / storeRow
// when the unit keeps groups in another arrangement in the work area, else
// T::load / store.
template <class T>
ZK_FFT_INLINE T loadRow(const double* p) {
    if constexpr (requires { T::loadRow(p); })
        return T::loadRow(p);
    else
        return T::load(p);
}
template <class T>
ZK_FFT_INLINE void storeRow(const T& x, double* p) {
    if constexpr (requires { x.storeRow(p); })
        x.storeRow(p);
    else
        x.store(p);
}

// Value v of a column group read straight from row v of the data, times the
// row's four column factors (conjugated for the inverse).
template <class T, bool Inv>
struct TwiddledRows {
    const double* d;
    Size rowDoubles;
    const double* t;
    ZK_FFT_INLINE T load(Size v) const {
        return mulLanes<Inv>(loadRow<T>(d + v * rowDoubles), t + 8 * v);
    }
};

// Value v of a column group written straight back to row v.
template <class T>
struct Rows {
    double* d;
    Size rowDoubles;
    ZK_FFT_INLINE void store(Size v, const T& x) const { storeRow(x, d + v * rowDoubles); }
};

// The first stage together with the stage after it, in one pass with the
// same arithmetic as two: for odd log lengths the radix-2 stage (groups of
// eight, factors W_8^q), for even ones the first radix-4 stage (blocks of
// 16), which for L = 16 is also the last and scales. A group is read whole
// before it is written, so in and out may be the same values.
template <class T, bool Inv, bool Scale, class In, class Out>
void firstPass(const In& in, const Out& out, Size L, int c, const double* tw, double sf) {
    if (c & 1) {
        const double* w8 = tw + 6 * (L / 8);
        for (Size g = 0; g < L; g += 8) {
            T a[8];
            for (int i = 0; i < 8; ++i) a[i] = in.load(g + i);
            firstStage4<T, Inv>(a);
            firstStage4<T, Inv>(a + 4);
            const T x[4] = {a[4], twiddle<Inv>(a[5], w8), rotFwd<Inv>(a[6]),
                            rotFwd<Inv>(twiddle<Inv>(a[7], w8))};
            for (int i = 0; i < 4; ++i) {
                out.store(g + i, a[i] + x[i]);
                out.store(g + i + 4, a[i] - x[i]);
            }
        }
        return;
    }
    const Size stride = 6 * (L / 16);
    for (Size g = 0; g < L; g += 16) {
        T a[16];
        for (int i = 0; i < 16; ++i) a[i] = in.load(g + i);
        for (int i = 0; i < 16; i += 4) firstStage4<T, Inv>(a + i);
        for (int q = 0; q < 4; ++q) {
            const double* w = tw + q * stride;
            const T a0 = a[q];
            const T a1 = twiddle<Inv>(a[q + 4], w + 2);
            const T a2 = twiddle<Inv>(a[q + 8], w);
            const T a3 = twiddle<Inv>(a[q + 12], w + 4);
            const T t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3, t3 = a2 - a3;
            T y[4] = {t0 + t2, t1 + rotFwd<Inv>(t3), t0 - t2, t1 + rotBwd<Inv>(t3)};
            for (int i = 0; i < 4; ++i) {
                if constexpr (Scale) y[i] = scale(y[i], sf);
                out.store(g + q + 4 * i, y[i]);
            }
        }
    }
}

// Radix-4 stage growing blocks of 4B values from quarters of B values: in
// every block, for q < B, the butterfly on q, q + B, q + 2B, q + 3B with the
// factors V^q, V^2q, V^3q of kernel table entry q L/(4B). The loop runs over
// q outside the blocks so that each factor is prepared once per stage.
template <class T, bool Inv, bool Scale, class In, class Out>
void radix4Stage(const In& in, const Out& out, Size L, Size B, const double* tw, double sf) {
    using W = typename T::Factor;
    const Size stride = 6 * (L / (4 * B));
    for (Size q = 0; q < B; ++q) {
        const double* w = tw + q * stride;
        const W w1 = W::prepare(w), w2 = W::prepare(w + 2), w3 = W::prepare(w + 4);
        for (Size v = q; v < L; v += 4 * B) {
            const T a0 = in.load(v);
            const T a1 = times<Inv>(in.load(v + B), w2);
            const T a2 = times<Inv>(in.load(v + 2 * B), w1);
            const T a3 = times<Inv>(in.load(v + 3 * B), w3);
            const T t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3, t3 = a2 - a3;
            T y[4] = {t0 + t2, t1 + rotFwd<Inv>(t3), t0 - t2, t1 + rotBwd<Inv>(t3)};
            for (int i = 0; i < 4; ++i) {
                if constexpr (Scale) y[i] = scale(y[i], sf);
                out.store(v + i * B, y[i]);
            }
        }
    }
}

template <class T, bool Inv, bool Scale>
void radix4Stage(double* d, Size L, Size B, const double* tw, double sf) {
    const Contiguous<T> a{d};
    radix4Stage<T, Inv, Scale>(a, a, L, B, tw, sf);
}

// One-level split steps on the values k (low side) and m - k (high side), in
// the complex form of the scalar formulas: the same operations, rounded the
// same way where no fused multiply-add is used. Forward, with a, b = Z[k],
// c, e = Z[m-k] and (A, B) the table pair: h + i g = (d + i s)(B - i A) for
// d = a - c, s = b + e; then X[k] = conj Z[m-k] + (h + i g) and
// X[m-k] = conj(Z[k] - (h + i g)). V may hold several neighbouring k, with
// reverse() bringing the high side into the same order.
template <class V>
ZK_FFT_INLINE void splitForwardValues(V zl, V zh, V ab, V& lo, V& hi) {
    const V hg = mulv(zl - conj(zh), conj(swapReIm(ab)));
    lo = conj(zh) + hg;
    hi = conj(zl - hg);
}

// Inverse, with (C, S) the table pair: h + i f = (d + i s)(S + i C) and
// F = X[k] + conj X[m-k]; the slots of k receive F + (h + i f), those of
// m - k conj(F - (h + i f)).
template <class V>
ZK_FFT_INLINE void splitInverseValues(V xl, V xh, V cs, V& lo, V& hi) {
    const V f = xl + conj(xh);
    const V hf = mulv(xl - conj(xh), swapReIm(cs));
    lo = f + hf;
    hi = conj(f - hf);
}

// The forward split from the half-length spectrum Z (working slots) straight
// into the packed layout, in place: X[k] lands one double below the slots of
// Z[k]. The packed X[m-k] covers the imaginary part of Z[m-k-1], so the high
// side is loaded one step ahead; Z[0] and Z[m/2] are read first. V holds
// V::N neighbouring k (the first k alone when two).
template <class C, class V>
void splitForwardToPacked(double* d, Size m, const double* tab) {
    constexpr Size N = V::N;
    const double z0r = d[0], z0i = d[1];
    const C mid = C::load(d + m);
    Size k = 1;
    V zh;
    if constexpr (N == 2) {
        zh = reverse(V::load(d + 2 * (m - 3)));
        C lo, hi;
        splitForwardValues(C::load(d + 2), C::load(d + 2 * (m - 1)), C::load(tab + 2), lo, hi);
        lo.store(d + 1);
        hi.store(d + 2 * (m - 1) - 1);
        k = 2;
    } else {
        zh = V::load(d + 2 * (m - 1));
    }
    for (; k < m / 2; k += N) {
        const V zl = V::load(d + 2 * k);
        const V zhNext = reverse(V::load(d + 2 * (m - k - N - (N - 1))));
        V lo, hi;
        splitForwardValues(zl, zh, V::load(tab + 2 * k), lo, hi);
        lo.store(d + 2 * k - 1);
        reverse(hi).store(d + 2 * (m - k - (N - 1)) - 1);
        zh = zhNext;
    }
    conj(mid).store(d + m - 1);
    d[0] = z0r + z0i;
    d[2 * m - 1] = z0r - z0i;
}

// How the inverse split reads the packed spectrum: the values as they stand,
// or each one times the filter value in the same place (the packed product,
// formed on the way in with the unit's filterPair and filterReal, which round
// as the product pass does).
struct PackedAsIs {
    template <class T>
    ZK_FFT_INLINE T load(const double* d, Size i) const {
        return T::load(d + i);
    }
    ZK_FFT_INLINE double first(const double* d) const { return d[0]; }
    ZK_FFT_INLINE double last(const double* d, Size i) const { return d[i]; }
};

template <class Isa>
struct PackedTimesFilter {
    const double* f;
    template <class T>
    ZK_FFT_INLINE T load(const double* d, Size i) const {
        return Isa::filterPair(T::load(f + i), T::load(d + i));
    }
    // The two real values, with the operands in the product pass's order.
    ZK_FFT_INLINE double first(const double* d) const { return Isa::filterReal(f[0], d[0]); }
    ZK_FFT_INLINE double last(const double* d, Size i) const { return Isa::filterReal(d[i], f[i]); }
};

// The inverse split from the packed layout straight into 2Z in the working
// slots, in place: 2Z[k] lands one double above X[k], covering the real part
// of X[k+1], so the low side is loaded one step ahead; X[0], X[n/2] and
// X[m/2] are read first. Every packed value is read through in exactly once,
// before anything overwrites it.
template <class C, class V, class In = PackedAsIs>
void splitInverseFromPacked(double* d, Size m, const double* tab, const In& in = {}) {
    constexpr Size N = V::N;
    const double x0 = in.first(d), xHalf = in.last(d, 2 * m - 1);
    const C mid = in.template load<C>(d, m - 1);
    Size k = 1;
    V xl;
    if constexpr (N == 2) {
        xl = in.template load<V>(d, 3);
        C lo, hi;
        splitInverseValues(in.template load<C>(d, 1), in.template load<C>(d, 2 * (m - 1) - 1),
                           C::load(tab + 2), lo, hi);
        lo.store(d + 2);
        hi.store(d + 2 * (m - 1));
        k = 2;
    } else {
        xl = in.template load<V>(d, 1);
    }
    for (; k < m / 2; k += N) {
        const V xh = reverse(in.template load<V>(d, 2 * (m - k - (N - 1)) - 1));
        const V xlNext = in.template load<V>(d, 2 * (k + N) - 1);
        V lo, hi;
        splitInverseValues(xl, xh, V::load(tab + 2 * k), lo, hi);
        lo.store(d + 2 * k);
        reverse(hi).store(d + 2 * (m - k - (N - 1)));
        xl = xlNext;
    }
    conj(scale(mid, 2.0)).store(d + m);
    d[0] = x0 + xHalf;
    d[1] = x0 - xHalf;
}

template <class Isa>
struct Engine {
    using C = typename Isa::C;
    using G = typename Isa::G;

    // Radix-4 kernel of length 2^c on data in bit-reversed order; the last
    // stage multiplies by sf when scaling.
    template <bool Inv>
    static void rowKernel(double* d, int c, const double* tw, bool scaling, double sf) {
        const Size L = Size{1} << c;
        if (L == 16) {
            if (scaling)
                Isa::template rowFirstPass<Inv, true>(d, L, c, tw, sf);
            else
                Isa::template rowFirstPass<Inv, false>(d, L, c, tw, sf);
            return;
        }
        Isa::template rowFirstPass<Inv, false>(d, L, c, tw, sf);
        Isa::template rowStages<Inv>(d, L, (c & 1) ? 8 : 16, tw, scaling, sf);
    }

    // The kernel of the spec's kernel table on one row of 2^c values: the
    // unit's own Isa::rowKernel(spec, ...) when it has one (it may use the
    // spec's other tables), else rowKernel above. Pre: the unit's
    // Isa::bitReverseFirstPass has already done the row's first pass.
    template <bool Inv, bool Pre = false>
    static void kernel(const FftSpec* spec, double* d, int c, bool scaling, double sf,
                       FftReadAhead* ahead) {
        if constexpr (Pre) {
            Isa::template rowKernel<Inv, true>(spec, d, c, scaling, sf, ahead);
        } else if constexpr (requires {
                                 Isa::template rowKernel<Inv>(spec, d, c, scaling, sf, ahead);
                             }) {
            Isa::template rowKernel<Inv>(spec, d, c, scaling, sf, ahead);
        } else {
            (void)ahead;
            rowKernel<Inv>(d, c, spec->kernelTwiddles, scaling, sf);
        }
    }

    // The kernel on the four columns c0 .. c0 + 3 of R = 2^c rows of P values
    // (d at column c0): the first pass reads the rows times their column
    // factors t, the last pass writes the rows; in between the group lives in
    // the work area (value b of the group, four complex values, at 8b).
    template <bool Inv>
    static void columnGroup(double* d, Size P, int c, const double* t, const double* tw,
                            double* work) {
        const Size L = Size{1} << c;
        const TwiddledRows<G, Inv> rowsIn{d, 2 * P, t};
        const Rows<G> rowsOut{d, 2 * P};
        if (L == 16) {
            firstPass<G, Inv, false>(rowsIn, rowsOut, L, c, tw, 0.0);
            return;
        }
        const Contiguous<G> area{work};
        firstPass<G, Inv, false>(rowsIn, area, L, c, tw, 0.0);
        Size B = (c & 1) ? 8 : 16;
        for (; 4 * B < L; B *= 4) radix4Stage<G, Inv, false>(area, area, L, B, tw, 0.0);
        radix4Stage<G, Inv, false>(area, rowsOut, L, B, tw, 0.0);
    }

    // 2048 values: two 1024-point kernels and a radix-2 combination pass.
    template <bool Inv, bool Pre = false>
    static void blocked(const FftSpec* spec, double* d, bool scaling, double sf,
                        FftReadAhead* ahead) {
        kernel<Inv, Pre>(spec, d, KERNEL_MAX_LOG2, scaling, sf, ahead);
        kernel<Inv, Pre>(spec, d + 2048, KERNEL_MAX_LOG2, scaling, sf, ahead);
        Isa::template combineBlocks<Inv>(d, d + 2048, spec->blockTwiddles);
    }

    // The combination of the two halves a, b of 2048 values, one complex
    // value at a time; W^q for q >= 512 is -i times the factor of q - 512.
    template <bool Inv>
    static void combineBlocksByValue(double* a, double* b, const double* bt) {
        for (Size q = 0; q < 512; ++q) {
            const C x = twiddle<Inv>(C::load(b + 2 * q), bt + 2 * q);
            const C y = C::load(a + 2 * q);
            (y + x).store(a + 2 * q);
            (y - x).store(b + 2 * q);
        }
        for (Size q = 512; q < 1024; ++q) {
            const C x = rotFwd<Inv>(twiddle<Inv>(C::load(b + 2 * q), bt + 2 * (q - 512)));
            const C y = C::load(a + 2 * q);
            (y + x).store(a + 2 * q);
            (y - x).store(b + 2 * q);
        }
    }

    // Row-and-column decomposition of level l: rows first (deeper levels,
    // blocks or the kernel), then the columns four at a time through work.
    template <bool Inv, int l, bool Pre = false>
    static void decompose(const FftSpec* spec, const EnginePlan& plan, double* d, double* work,
                          bool scaling, double sf, FftReadAhead* ahead) {
        const int log2R = plan.rowLog2[l];
        const int log2P = plan.log2N[l] - log2R;
        const Size R = Size{1} << log2R;
        const Size P = Size{1} << log2P;
        // A unit may keep the kernel rows of a level in its own arrangement
        // between the row and the column step; its rowKernelForColumns then
        // writes the rows and its columnPass reads them.
        bool own = false;
        if constexpr (requires { Isa::ownsColumns(spec, l); }) own = Isa::ownsColumns(spec, l);
        for (Size b = 0; b < R; ++b) {
            double* row = d + 2 * b * P;
            if constexpr (requires {
                              Isa::template rowKernelForColumns<Inv, Pre>(spec, row, log2P, scaling,
                                                                          sf, ahead);
                          }) {
                if (own) {
                    Isa::template rowKernelForColumns<Inv, Pre>(spec, row, log2P, scaling, sf,
                                                                ahead);
                    continue;
                }
            }
            if constexpr (l + 1 < FFT_MAX_LEVELS) {
                if (l + 1 < plan.levels) {
                    decompose<Inv, l + 1, Pre>(spec, plan, row, work, scaling, sf, ahead);
                    continue;
                }
            }
            if (plan.blocked)
                blocked<Inv, Pre>(spec, row, scaling, sf, ahead);
            else
                kernel<Inv, Pre>(spec, row, log2P, scaling, sf, ahead);
        }
        const double* ct = spec->columnTwiddles[l];
        const double* ck = spec->columnKernelTwiddles[l];
        // The unit's own column pass for this level when it has one.
        if constexpr (requires { Isa::template columnPass<Inv>(spec, l, d, P, log2R, work); }) {
            if (own) {
                Isa::template columnPass<Inv>(spec, l, d, P, log2R, work);
                return;
            }
        }
        for (Size c0 = 0; c0 < P; c0 += 4) {
            double* group = d + 2 * c0;
            const double* t = ct + 2 * c0 * R;
            // The unit's own column step when it has one.
            if constexpr (requires {
                              Isa::template columnGroup<Inv>(group, P, log2R, t, ck, work);
                          })
                Isa::template columnGroup<Inv>(group, P, log2R, t, ck, work);
            else
                columnGroup<Inv>(group, P, log2R, t, ck, work);
        }
    }

    // Bit reversal of the k-bit indices, by the table of middle-bit pairs,
    // one complex value at a time.
    static void bitReverseByValue(const double* src, double* dst, int k, const std::int32_t* t) {
        const Size H = Size{1} << (k - 1);  // the top index bit
        auto at = [](const double* base, Size i) { return base + 2 * i; };
        auto atw = [](double* base, Size i) { return base + 2 * i; };
        if (src != dst) {
            auto move = [&](Size from, Size to) { C::load(at(src, from)).store(atw(dst, to)); };
            for (; t[0] != 0; t += 2) {
                const Size i = 2 * static_cast<Size>(t[0]), r = 2 * static_cast<Size>(t[1]);
                move(i, r);
                move(r, i);
                move(i + 1, H + r);
                move(H + r, i + 1);
                move(H + i, r + 1);
                move(r + 1, H + i);
                move(H + i + 1, H + r + 1);
                move(H + r + 1, H + i + 1);
            }
            ++t;
            auto fixed = [&](Size i2) {
                move(i2, i2);
                move(H + i2 + 1, H + i2 + 1);
                move(i2 + 1, H + i2);
                move(H + i2, i2 + 1);
            };
            for (; t[0] != 0; ++t) fixed(2 * static_cast<Size>(t[0]));
            fixed(0);
        } else {
            auto swap = [&](Size x, Size y) {
                const C a = C::load(at(dst, x)), b = C::load(at(dst, y));
                a.store(atw(dst, y));
                b.store(atw(dst, x));
            };
            for (; t[0] != 0; t += 2) {
                const Size i = 2 * static_cast<Size>(t[0]), r = 2 * static_cast<Size>(t[1]);
                swap(i, r);
                swap(i + 1, H + r);
                swap(H + i, r + 1);
                swap(H + i + 1, H + r + 1);
            }
            ++t;
            for (; t[0] != 0; ++t) {
                const Size i = 2 * static_cast<Size>(t[0]);
                swap(i + 1, H + i);
            }
            swap(1, H);
        }
    }

    template <bool Inv, bool Pre = false>
    static void run(const FftSpec* spec, double* d, double* work, bool scaling, double sf,
                    FftReadAhead* ahead) {
        const int k = spec->order - 1;
        const EnginePlan plan = enginePlan(k);
        if (plan.levels > 0)
            decompose<Inv, 0, Pre>(spec, plan, d, work, scaling, sf, ahead);
        else if (plan.blocked)
            blocked<Inv, Pre>(spec, d, scaling, sf, ahead);
        else
            kernel<Inv, Pre>(spec, d, k, scaling, sf, ahead);
    }

    static void forward(const FftSpec* spec, const double* src, double* dst, double* work,
                        FftReadAhead* ahead) noexcept {
        const bool scaling = spec->scaleForward == 1;
        const int k = spec->order - 1;
        if (k == 5) {
            Isa::template complex32<false>(src, dst, scaling, spec->scaleFactor);
            return;
        }
        // Out of place, a unit may copy the values to their bit-reversed
        // places and run the first pass of every kernel row on the way (it
        // returns false for lengths it leaves to the separate passes).
        if constexpr (requires { Isa::bitReverseFirstPass(spec, src, dst, work, ahead); }) {
            if (src != dst && Isa::bitReverseFirstPass(spec, src, dst, work, ahead)) {
                run<false, true>(spec, dst, work, scaling, spec->scaleFactor, ahead);
                return;
            }
        }
        Isa::bitReverse(src, dst, k, spec->bitReverseTable);
        run<false>(spec, dst, work, scaling, spec->scaleFactor, ahead);
    }

    // The forward transform of a source in two halves (lower: values 0 ..
    // m/2 - 1, upper: the others) into dst, for units whose fused
    // permutation takes the halves where they are; false, with nothing
    // written, for lengths left to a contiguous copy.
    static bool forwardHalves(const FftSpec* spec, const double* lower, const double* upper,
                              double* dst, double* work, FftReadAhead* ahead) noexcept {
        if constexpr (requires {
                          Isa::bitReverseFirstPassHalves(spec, lower, upper, dst, work, ahead);
                      }) {
            if (spec->order - 1 == 5) return false;
            if (Isa::bitReverseFirstPassHalves(spec, lower, upper, dst, work, ahead)) {
                run<false, true>(spec, dst, work, spec->scaleForward == 1, spec->scaleFactor,
                                 ahead);
                return true;
            }
        } else {
            (void)spec;
            (void)lower;
            (void)upper;
            (void)dst;
            (void)work;
            (void)ahead;
        }
        return false;
    }

    static void inverse(const FftSpec* spec, double* data, double* work,
                        FftReadAhead* ahead) noexcept {
        const bool scaling = spec->scaleInverse == 1;
        const int k = spec->order - 1;
        if (k == 5) {
            Isa::template complex32<true>(data, data, scaling, spec->scaleFactor);
            return;
        }
        // A unit may run the whole kernel of the short lengths itself (false:
        // not for this length).
        if constexpr (requires { Isa::kernelInPlace(spec, data, scaling, 1.0, ahead); }) {
            if (Isa::kernelInPlace(spec, data, scaling, spec->scaleFactor, ahead)) return;
        }
        // In place, likewise (false: the separate permutation).
        if constexpr (requires { Isa::bitReverseFirstPassInPlace(spec, data, work); }) {
            if (Isa::bitReverseFirstPassInPlace(spec, data, work)) {
                run<true, true>(spec, data, work, scaling, spec->scaleFactor, ahead);
                return;
            }
        }
        Isa::bitReverse(data, data, k, spec->bitReverseTable);
        run<true>(spec, data, work, scaling, spec->scaleFactor, ahead);
    }

    // Forward split: the half-length spectrum Z[0 .. m-1] in natural order
    // becomes the packed real spectrum.
    static void splitForward(const FftSpec* spec, double* d) noexcept {
        const Size n = Size{1} << spec->order;
        const Size m = n / 2;
        const double* tab = spec->splitForwardTable;
        if (spec->order < 18) {
            if constexpr (requires { Isa::splitForwardPacked(d, m, tab); })
                Isa::splitForwardPacked(d, m, tab);
            else
                splitForwardToPacked<C, typename Isa::SplitV>(d, m, tab);
            return;
        }
        // Two-level factors: the working layout first, then packed.
        const double z0r = d[0], z0i = d[1];
        d[0] = z0r + z0i;
        d[1] = z0r - z0i;
        {  // the complex product of a coarse and a fine factor per k
            const double* fine = tab;
            const double* coarse = tab + 2 * 512;
            for (Size k = 1; k < m / 2; ++k) {
                const double* f = fine + 2 * (k & 511);
                const double* cs = coarse + 2 * (k >> 9);
                const double wr = cs[0] * f[0] - cs[1] * f[1];
                const double wi = cs[0] * f[1] + cs[1] * f[0];
                double* lo = d + 2 * k;
                double* hi = d + 2 * (m - k);
                const double a = lo[0], b = lo[1], c = hi[0], e = hi[1];
                const double er = 0.5 * (a + c), ei = 0.5 * (b - e);
                const double orr = 0.5 * (a - c), oi = 0.5 * (b + e);
                // i W O
                const double iwr = -(wr * oi + wi * orr);
                const double iwi = wr * orr - wi * oi;
                lo[0] = er - iwr;
                lo[1] = ei - iwi;
                hi[0] = er + iwr;
                hi[1] = -(ei + iwi);
            }
        }
        d[m + 1] = -d[m + 1];
        const double top = d[1];
        __builtin_memmove(d + 1, d + 2, (n - 2) * sizeof(double));
        d[n - 1] = top;
    }

    // Inverse split: the packed real spectrum becomes 2Z, twice the
    // half-length spectrum, in the working slots.
    static void splitInverse(const FftSpec* spec, double* d) noexcept {
        const Size n = Size{1} << spec->order;
        const Size m = n / 2;
        const double* tab = spec->splitInverseTable;
        if (spec->order < 18) {
            splitInverseFromPacked<C, typename Isa::SplitV>(d, m, tab);
            return;
        }
        // Two-level factors: the working layout first, with X[0] + X[n/2] and
        // X[0] - X[n/2] in elements 0 and 1.
        const double x0 = d[0], xHalf = d[n - 1];
        __builtin_memmove(d + 2, d + 1, (n - 2) * sizeof(double));
        d[0] = x0 + xHalf;
        d[1] = x0 - xHalf;
        {  // the complex product of a coarse and a fine factor per k
            const double* fine = tab;
            const double* coarse = tab + 2 * 512;
            for (Size k = 1; k < m / 2; ++k) {
                const double* f = fine + 2 * (k & 511);
                const double* cs = coarse + 2 * (k >> 9);
                const double wr = cs[0] * f[0] - cs[1] * f[1];
                const double wi = cs[0] * f[1] + cs[1] * f[0];
                double* lo = d + 2 * k;
                double* hi = d + 2 * (m - k);
                const double a = lo[0], b = lo[1], c = hi[0], e = hi[1];
                const double fr = a + c, fi = b - e;
                const double gr = a - c, gi = b + e;
                // i conj(W) G
                const double iwr = -(wr * gi - wi * gr);
                const double iwi = wr * gr + wi * gi;
                lo[0] = fr + iwr;
                lo[1] = fi + iwi;
                hi[0] = fr - iwr;
                hi[1] = -(fi - iwi);
            }
        }
        d[m] = 2.0 * d[m];
        d[m + 1] = -2.0 * d[m + 1];
    }

    // The packed product with a filter inside the inverse split, for units
    // that supply filterPair and filterReal; the two-level lengths (order 18
    // and up) are left to the separate passes.
    static bool splitInverseFiltered(const FftSpec* spec, const double* f, double* d) noexcept {
        if constexpr (requires { Isa::filterReal(0.0, 0.0); }) {
            if (spec->order < 6 || spec->order >= 18) return false;
            const Size m = Size{1} << (spec->order - 1);
            splitInverseFromPacked<C, typename Isa::SplitV>(d, m, spec->splitInverseTable,
                                                            PackedTimesFilter<Isa>{f});
            return true;
        } else {
            (void)spec;
            (void)f;
            (void)d;
            return false;
        }
    }

    static constexpr FftKernels kernels() {
        if constexpr (requires { Isa::filterReal(0.0, 0.0); })
            return FftKernels{
                &forward,      &inverse, &splitForward, &splitInverse, &splitInverseFiltered,
                &forwardHalves};
        else
            return FftKernels{&forward,      &inverse, &splitForward,
                              &splitInverse, nullptr,  &forwardHalves};
    }
};
