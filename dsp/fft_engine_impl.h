// The complex engine and the split steps, written once over value types that
// each instruction-set translation unit supplies. Included inside an
// anonymous namespace of that unit (after its system headers), so that every
// function here is compiled for that unit's instruction set only and never
// merged with another unit's copy; it therefore includes nothing itself and
// calls no library function.
//
// The unit defines, before instantiating Engine<Isa>:
//   Isa::C   one complex value;  Isa::G  four complex values (a column group)
//   each with D (doubles per value), load, store, +, -, negI (times -i),
//   posI (times +i), mulw / mulwc (times a twiddle (cos, -sin) at an address,
//   or its conjugate; G broadcasts it to every lane), scale;
//   Isa::rowStage<Inv, Scale>(data, L, B, tw, sf): one twiddled radix-4
//   stage over a whole row (may simply be radix4Stage<C, Inv, Scale>).

#define ZK_FFT_INLINE __attribute__((always_inline)) inline

using Size = decltype(sizeof(0));

// Times -i in the forward direction, +i in the inverse one.
template <bool Inv, class T>
ZK_FFT_INLINE T rotFwd(T a) {
    if constexpr (Inv) return posI(a);
    else return negI(a);
}
template <bool Inv, class T>
ZK_FFT_INLINE T rotBwd(T a) {
    if constexpr (Inv) return negI(a);
    else return posI(a);
}
template <bool Inv, class T>
ZK_FFT_INLINE T twiddle(T a, const double* w) {
    if constexpr (Inv) return mulwc(a, w);
    else return mulw(a, w);
}

// First kernel stage: radix-4 butterflies over groups of four neighbours.
template <class T, bool Inv>
void radix4First(double* d, Size L) {
    constexpr Size D = T::D;
    for (Size g = 0; g < L; g += 4) {
        double* p = d + g * D;
        const T a0 = T::load(p), a1 = T::load(p + D), a2 = T::load(p + 2 * D), a3 = T::load(p + 3 * D);
        const T t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3, t3 = a2 - a3;
        (t0 + t2).store(p);
        (t1 + rotFwd<Inv>(t3)).store(p + D);
        (t0 - t2).store(p + 2 * D);
        (t1 + rotBwd<Inv>(t3)).store(p + 3 * D);
    }
}

// Radix-2 stage of odd log lengths: groups of eight, factors W_8^q.
template <class T, bool Inv>
void radix2Stage(double* d, Size L, const double* w8) {
    constexpr Size D = T::D;
    for (Size g = 0; g < L; g += 8) {
        double* p = d + g * D;
        double* h = p + 4 * D;
        const T x0 = T::load(h);
        const T x1 = twiddle<Inv>(T::load(h + D), w8);
        const T x2 = rotFwd<Inv>(T::load(h + 2 * D));
        const T x3 = rotFwd<Inv>(twiddle<Inv>(T::load(h + 3 * D), w8));
        const T a0 = T::load(p), a1 = T::load(p + D), a2 = T::load(p + 2 * D), a3 = T::load(p + 3 * D);
        (a0 + x0).store(p);
        (a1 + x1).store(p + D);
        (a2 + x2).store(p + 2 * D);
        (a3 + x3).store(p + 3 * D);
        (a0 - x0).store(h);
        (a1 - x1).store(h + D);
        (a2 - x2).store(h + 2 * D);
        (a3 - x3).store(h + 3 * D);
    }
}

// One radix-4 butterfly on quarters at p, p + B, p + 2B, p + 3B (values), with
// the factors V^q, V^2q, V^3q of the kernel table entry w.
template <class T, bool Inv, bool Scale>
ZK_FFT_INLINE void butterfly4(double* p, Size step, const double* w, double sf) {
    const T a0 = T::load(p);
    const T a1 = twiddle<Inv>(T::load(p + step), w + 2);
    const T a2 = twiddle<Inv>(T::load(p + 2 * step), w);
    const T a3 = twiddle<Inv>(T::load(p + 3 * step), w + 4);
    const T t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3, t3 = a2 - a3;
    T y0 = t0 + t2, y1 = t1 + rotFwd<Inv>(t3), y2 = t0 - t2, y3 = t1 + rotBwd<Inv>(t3);
    if constexpr (Scale) {
        y0 = scale(y0, sf);
        y1 = scale(y1, sf);
        y2 = scale(y2, sf);
        y3 = scale(y3, sf);
    }
    y0.store(p);
    y1.store(p + step);
    y2.store(p + 2 * step);
    y3.store(p + 3 * step);
}

// Radix-4 stage growing blocks of 4B values from quarters of B values.
template <class T, bool Inv, bool Scale>
void radix4Stage(double* d, Size L, Size B, const double* tw, double sf) {
    constexpr Size D = T::D;
    const Size stride = 6 * (L / (4 * B));
    for (Size base = 0; base < L; base += 4 * B) {
        double* p = d + base * D;
        const double* w = tw;
        for (Size q = 0; q < B; ++q, p += D, w += stride) butterfly4<T, Inv, Scale>(p, B * D, w, sf);
    }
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
        radix4First<C, Inv>(d, L);
        Size B = 4;
        if (c & 1) {
            radix2Stage<C, Inv>(d, L, tw + 6 * (L / 8));
            B = 8;
        }
        for (; 4 * B < L; B *= 4) Isa::template rowStage<Inv, false>(d, L, B, tw, sf);
        if (scaling) Isa::template rowStage<Inv, true>(d, L, B, tw, sf);
        else Isa::template rowStage<Inv, false>(d, L, B, tw, sf);
    }

    // The same kernel on four interleaved column vectors (work area layout:
    // value b of vector j at element 4b + j), never scaled.
    template <bool Inv>
    static void columnKernel(double* d, int c, const double* tw) {
        const Size L = Size{1} << c;
        radix4First<G, Inv>(d, L);
        Size B = 4;
        if (c & 1) {
            radix2Stage<G, Inv>(d, L, tw + 6 * (L / 8));
            B = 8;
        }
        for (; B < L; B *= 4) radix4Stage<G, Inv, false>(d, L, B, tw, 0.0);
    }

    // 2048 values: two 1024-point kernels and a radix-2 combination pass in
    // strips of 64; W^q for q >= 512 is -i times the factor of q - 512.
    template <bool Inv>
    static void blocked(const FftSpec* spec, double* d, bool scaling, double sf) {
        rowKernel<Inv>(d, KERNEL_MAX_LOG2, spec->kernelTwiddles, scaling, sf);
        rowKernel<Inv>(d + 2048, KERNEL_MAX_LOG2, spec->kernelTwiddles, scaling, sf);
        const double* bt = spec->blockTwiddles;
        double* a = d;
        double* b = d + 2048;
        for (Size q0 = 0; q0 < 512; q0 += 64) {
            for (Size q = q0; q < q0 + 64; ++q) {
                const C x = twiddle<Inv>(C::load(b + 2 * q), bt + 2 * q);
                const C y = C::load(a + 2 * q);
                (y + x).store(a + 2 * q);
                (y - x).store(b + 2 * q);
            }
        }
        for (Size q0 = 512; q0 < 1024; q0 += 64) {
            for (Size q = q0; q < q0 + 64; ++q) {
                const C x = rotFwd<Inv>(twiddle<Inv>(C::load(b + 2 * q), bt + 2 * (q - 512)));
                const C y = C::load(a + 2 * q);
                (y + x).store(a + 2 * q);
                (y - x).store(b + 2 * q);
            }
        }
    }

    // Row-and-column decomposition of level l: rows first (deeper levels,
    // blocks or the kernel), then the columns four at a time through work.
    template <bool Inv, int l>
    static void decompose(const FftSpec* spec, const EnginePlan& plan, double* d, double* work, bool scaling,
                          double sf) {
        const int log2R = plan.rowLog2[l];
        const int log2P = plan.log2N[l] - log2R;
        const Size R = Size{1} << log2R;
        const Size P = Size{1} << log2P;
        for (Size b = 0; b < R; ++b) {
            double* row = d + 2 * b * P;
            if constexpr (l + 1 < FFT_MAX_LEVELS) {
                if (l + 1 < plan.levels) {
                    decompose<Inv, l + 1>(spec, plan, row, work, scaling, sf);
                    continue;
                }
            }
            if (plan.blocked) blocked<Inv>(spec, row, scaling, sf);
            else rowKernel<Inv>(row, log2P, spec->kernelTwiddles, scaling, sf);
        }
        const double* ct = spec->columnTwiddles[l];
        const double* ck = spec->columnKernelTwiddles[l];
        for (Size c0 = 0; c0 < P; c0 += 4) {
            const double* t = ct + 2 * c0 * R;
            for (Size b = 0; b < R; ++b) {
                const double* src = d + 2 * (b * P + c0);
                double* w = work + 8 * b;
                for (Size j = 0; j < 4; ++j) twiddle<Inv>(C::load(src + 2 * j), t + 8 * b + 2 * j).store(w + 2 * j);
            }
            columnKernel<Inv>(work, log2R, ck);
            for (Size s = 0; s < R; ++s) G::load(work + 8 * s).store(d + 2 * (s * P + c0));
        }
    }

    // Bit reversal of the k-bit indices, by the table of middle-bit pairs.
    static void bitReverse(const double* src, double* dst, int k, const std::int32_t* t) {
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

    template <bool Inv>
    static void run(const FftSpec* spec, double* d, double* work, bool scaling, double sf) {
        const int k = spec->order - 1;
        const EnginePlan plan = enginePlan(k);
        if (plan.levels > 0) decompose<Inv, 0>(spec, plan, d, work, scaling, sf);
        else if (plan.blocked) blocked<Inv>(spec, d, scaling, sf);
        else rowKernel<Inv>(d, k, spec->kernelTwiddles, scaling, sf);
    }

    static void forward(const FftSpec* spec, const double* src, double* dst, double* work) noexcept {
        const bool scaling = spec->scaleForward == 1;
        const int k = spec->order - 1;
        if (k == 5) {
            complex32Forward(src, dst, scaling, spec->scaleFactor);
            return;
        }
        bitReverse(src, dst, k, spec->bitReverseTable);
        run<false>(spec, dst, work, scaling, spec->scaleFactor);
    }

    static void inverse(const FftSpec* spec, double* data, double* work) noexcept {
        const bool scaling = spec->scaleInverse == 1;
        const int k = spec->order - 1;
        if (k == 5) {
            complex32Inverse(data, data, scaling, spec->scaleFactor);
            return;
        }
        bitReverse(data, data, k, spec->bitReverseTable);
        run<true>(spec, data, work, scaling, spec->scaleFactor);
    }

    // Forward split in the working layout: Z[0 .. m-1] becomes X[0], X[n/2],
    // X[1 .. m-1].
    static void splitForward(const FftSpec* spec, double* d) noexcept {
        const Size n = Size{1} << spec->order;
        const Size m = n / 2;
        const double z0r = d[0], z0i = d[1];
        d[0] = z0r + z0i;
        d[1] = z0r - z0i;
        const double* tab = spec->splitForwardTable;
        if (spec->order < 18) {
            for (Size k = 1; k < m / 2; ++k) {
                const double A = tab[2 * k], B = tab[2 * k + 1];
                double* lo = d + 2 * k;
                double* hi = d + 2 * (m - k);
                const double a = lo[0], b = lo[1], c = hi[0], e = hi[1];
                const double s = b + e, df = a - c;
                const double hh = s * A + df * B;
                const double g = s * B - df * A;
                lo[0] = c + hh;
                lo[1] = g - e;
                hi[0] = a - hh;
                hi[1] = g - b;
            }
        } else {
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
    }

    // Inverse split: X[0] + X[n/2], X[0] - X[n/2] already in elements 0, 1;
    // X[1 .. m-1] become 2 Z[1 .. m-1].
    static void splitInverse(const FftSpec* spec, double* d) noexcept {
        const Size n = Size{1} << spec->order;
        const Size m = n / 2;
        const double* tab = spec->splitInverseTable;
        if (spec->order < 18) {
            for (Size k = 1; k < m / 2; ++k) {
                const double Ck = tab[2 * k], Sk = tab[2 * k + 1];
                double* lo = d + 2 * k;
                double* hi = d + 2 * (m - k);
                const double a = lo[0], b = lo[1], c = hi[0], e = hi[1];
                const double dr = a - c, si = b + e;
                const double hh = dr * Sk - si * Ck;
                const double f = dr * Ck + si * Sk;
                lo[0] = a + c + hh;
                lo[1] = b - e + f;
                hi[0] = a + c - hh;
                hi[1] = f - (b - e);
            }
        } else {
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

    static constexpr FftKernels kernels() {
        return FftKernels{&forward, &inverse, &splitForward, &splitInverse};
    }
};
