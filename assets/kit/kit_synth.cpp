#include "kit_synth.h"

#include "kit_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace kit {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = kFrameRate;

// xorshift32: white noise from a fixed seed, uniform in [-1, 1).
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}

    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_;
};

// State-variable filter with trapezoidal integrators: stable at any cutoff
// below Nyquist, so it can be retuned on every sample.
class Svf {
public:
    struct Out {
        double low, band, high;
    };

    Svf(double cutoff, double q) { tune(cutoff, q); }

    void tune(double cutoff, double q) {
        const double g = std::tan(kPi * std::min(cutoff, 0.49 * kRate) / kRate);
        k_ = 1.0 / q;
        a1_ = 1.0 / (1.0 + g * (g + k_));
        a2_ = g * a1_;
        a3_ = g * a2_;
    }

    Out process(double x) {
        const double v3 = x - ic2_;
        const double v1 = a1_ * ic1_ + a2_ * v3;
        const double v2 = ic2_ + a2_ * ic1_ + a3_ * v3;
        ic1_ = 2 * v1 - ic1_;
        ic2_ = 2 * v2 - ic2_;
        return {v2, v1, x - k_ * v1 - v2};
    }

private:
    double k_ = 1, a1_ = 0, a2_ = 0, a3_ = 0, ic1_ = 0, ic2_ = 0;
};

// Oscillator with a phase in cycles; saw and square are band-limited with
// PolyBLEP corrections, so that their partials above Nyquist do not fold back.
class Osc {
public:
    explicit Osc(double phase = 0) : phase_(phase) {}

    double sine(double freq) {
        const double v = std::sin(2 * kPi * phase_);
        advance(freq);
        return v;
    }

    double saw(double freq) {
        const double dt = freq / kRate;
        const double v = 2 * phase_ - 1 - blep(phase_, dt);
        advance(freq);
        return v;
    }

    double square(double freq) {
        const double dt = freq / kRate;
        double v = phase_ < 0.5 ? 1.0 : -1.0;
        v += blep(phase_, dt);
        v -= blep(std::fmod(phase_ + 0.5, 1.0), dt);
        advance(freq);
        return v;
    }

private:
    // Residual of a unit step at phase 0, spread over one sample either side.
    static double blep(double t, double dt) {
        if (t < dt) {
            t /= dt;
            return t + t - t * t - 1;
        }
        if (t > 1 - dt) {
            t = (t - 1) / dt;
            return t * t + t + t + 1;
        }
        return 0;
    }

    void advance(double freq) {
        phase_ += freq / kRate;
        phase_ -= std::floor(phase_);
    }

    double phase_;
};

// Six detuned squares at inharmonic ratios: the metal of hats and cymbals.
class Metal {
public:
    double next() {
        double v = 0;
        for (size_t i = 0; i < osc_.size(); ++i) {
            v += osc_[i].square(kFreqs[i]);
        }
        return v / osc_.size();
    }

private:
    static constexpr std::array<double, 6> kFreqs{205.3, 304.4, 369.6, 522.7, 540.0, 800.0};  // Hz
    std::array<Osc, 6> osc_{Osc(0.0), Osc(0.37), Osc(0.61), Osc(0.13), Osc(0.83), Osc(0.49)};
};

double decay(double t, double tau) { return std::exp(-t / tau); }

// 0 to 1 over `attack` seconds (a quarter sine): an onset without a click.
double onset(double t, double attack) { return t >= attack ? 1.0 : std::sin(kPi / 2 * t / attack); }

// 1 at the start, falling ever faster to 0 at `length` seconds: lets a long
// ring die out inside its region.
double taper(double t, double length) {
    const double x = std::min(t / length, 1.0);
    return 1.0 - x * x * x * x;
}

template <class Voice>
std::vector<double> render(size_t frames, Voice &&voice) {
    std::vector<double> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        out[i] = voice(static_cast<double>(i) / kRate);
    }
    return out;
}

double seconds(size_t frames) { return static_cast<double>(frames) / kRate; }

// Sine body falling from 166 Hz to 46 Hz, a short filtered-noise click,
// soft-saturated for weight.
std::vector<double> kick(size_t frames) {
    Osc body;
    Noise noise(0x4b1c0001);
    Svf click(2500, 0.7);
    return render(frames, [&](double t) {
        const double b = body.sine(46 + 120 * decay(t, 0.04)) * decay(t, 0.16) * onset(t, 0.0015);
        const double c = click.process(noise.next()).low * decay(t, 0.005);
        return std::tanh(1.8 * (b + 0.6 * c));
    });
}

// Two drum-head modes with a pitch drop, and high-passed noise for the wires.
std::vector<double> snare(size_t frames) {
    Osc head, ring;
    Noise noise(0x5a4e0002);
    Svf wires(1800, 0.7);
    return render(frames, [&](double t) {
        const double drop = decay(t, 0.015);
        const double tone = (0.7 * head.sine(175 + 50 * drop) + 0.4 * ring.sine(330 + 40 * drop)) * decay(t, 0.06);
        const double snap = wires.process(noise.next()).high * (0.8 * decay(t, 0.14) + 0.5 * decay(t, 0.02));
        return std::tanh(1.4 * (tone + snap)) * onset(t, 0.001);
    });
}

// Band-passed noise in four quick bursts (several hands), then a short tail.
std::vector<double> clap(size_t frames) {
    Noise noise(0xc1a90003);
    Svf body(1150, 1.3), air(2600, 2.0);
    constexpr std::array<double, 4> kBursts{0.0, 0.011, 0.022, 0.034};  // s
    return render(frames, [&](double t) {
        const double n = noise.next();
        const double src = body.process(n).band + 0.3 * air.process(n).band;
        double env = t >= kBursts.back() ? 0.75 * decay(t - kBursts.back(), 0.12) : 0.0;
        for (double start : kBursts) {
            if (t >= start) {
                env = std::max(env, decay(t - start, 0.004) * onset(t - start, 0.0005));
            }
        }
        return src * env;
    });
}

// A tuned head: the fundamental bends down from base + bend to base, with an
// inharmonic overtone and a stick noise.
std::vector<double> tom(size_t frames, double base, double bend, double tau, uint32_t seed) {
    Osc body, overtone;
    Noise noise(seed);
    Svf stick(1200, 0.8);
    return render(frames, [&, base, bend, tau](double t) {
        const double f = base + bend * decay(t, 0.07);
        const double v = body.sine(f) * decay(t, tau) + 0.25 * overtone.sine(1.58 * f) * decay(t, 0.07) +
                         0.3 * stick.process(noise.next()).band * decay(t, 0.008);
        return std::tanh(1.3 * v) * onset(t, 0.001);
    });
}

// Two short rings of the rim and a hard crack, driven into saturation.
std::vector<double> rim(size_t frames) {
    Osc lo, hi, shell;
    Noise noise(0x217e0006);
    Svf crack(3000, 0.7);
    return render(frames, [&](double t) {
        const double ring = (0.7 * lo.sine(455) + 0.5 * hi.sine(1667)) * decay(t, 0.011);
        const double body = 0.12 * shell.sine(220) * decay(t, 0.02);
        const double click = 0.5 * crack.process(noise.next()).high * decay(t, 0.0025);
        return std::tanh(2.2 * (ring + body + click)) * onset(t, 0.0005);
    });
}

// Metal and noise through two high-pass stages (steep), with a band of shine
// on top; the envelope is the caller's.
template <class Envelope>
std::vector<double> cymbal(size_t frames, double cutoff, double noise_level, uint32_t seed, Envelope envelope) {
    Metal metal;
    Noise noise(seed);
    Svf hp1(cutoff, 0.8), hp2(cutoff, 0.8), shine(6500, 1.2);
    return render(frames, [&](double t) {
        const double src = 0.6 * metal.next() + noise_level * noise.next();
        const double v = hp2.process(hp1.process(src).high).high + 0.4 * shine.process(src).band;
        return v * envelope(t);
    });
}

std::vector<double> crash(size_t frames) {
    const double length = seconds(frames);
    return cymbal(frames, 3200, 0.6, 0xc7a50008, [length](double t) {
        return (0.55 * decay(t, 0.06) + 0.45 * decay(t, 0.32)) * taper(t, length) * onset(t, 0.002);
    });
}

std::vector<double> hat_closed(size_t frames) {
    return cymbal(frames, 5000, 0.5, 0x4a7c0009,
                  [](double t) { return decay(t, 0.013) * onset(t, 0.0005); });
}

std::vector<double> hat_open(size_t frames) {
    const double length = seconds(frames);
    return cymbal(frames, 4500, 0.5, 0x4a70000a, [length](double t) {
        return (0.4 * decay(t, 0.02) + 0.6 * decay(t, 0.14)) * taper(t, length) * onset(t, 0.0005);
    });
}

// Band-passed noise with a soft swell into the hit, as beads thrown at a shell.
std::vector<double> shaker(size_t frames) {
    Noise noise(0x5ca1000c);
    Svf beads(5200, 1.4), hp(3000, 0.7);
    constexpr double kSwell = 0.014;  // s
    return render(frames, [&](double t) {
        const double v = hp.process(beads.process(noise.next()).band).high;
        const double env = t < kSwell ? (t / kSwell) * (t / kSwell) : decay(t - kSwell, 0.04);
        return v * env;
    });
}

// Two squares at 540 and 800 Hz through a band-pass, struck then ringing.
std::vector<double> cowbell(size_t frames) {
    Osc a, b;
    Svf bell(850, 1.1);
    const double length = seconds(frames);
    return render(frames, [&, length](double t) {
        const double v = bell.process(0.6 * a.square(540) + 0.6 * b.square(800)).band;
        return v * (0.65 * decay(t, 0.012) + 0.35 * decay(t, 0.07)) * taper(t, length) * onset(t, 0.0008);
    });
}

// A bright, quickly dying ring at 2.5 kHz with a touch of its octave.
std::vector<double> clave(size_t frames) {
    Osc ring, octave;
    return render(frames, [&](double t) {
        const double v = ring.sine(2500) * decay(t, 0.02) + 0.15 * octave.sine(5000) * decay(t, 0.008);
        return v * onset(t, 0.0005);
    });
}

// Riser: noise through a resonant band-pass sweeping up from 250 Hz to 6 kHz
// over an A-minor pad of detuned saws whose low-pass opens with it; swells to
// the top and fades out in the last half second.
std::vector<double> sweep(size_t frames) {
    constexpr std::array<double, 5> kChord{110.0, 164.81, 220.0, 261.63, 329.63};  // Hz: A2 E3 A3 C4 E4
    constexpr double kDetune = 0.0035;
    constexpr double kRise = 4.85;  // s, to the top of the sweep
    const double length = seconds(frames);
    std::array<Osc, 2 * kChord.size()> saws;
    for (size_t i = 0; i < saws.size(); ++i) {
        saws[i] = Osc(0.173 * static_cast<double>(i));
    }
    Noise noise(0x5eed000f);
    Svf band(250, 2), pad_lp(300, 1.4);
    return render(frames, [&](double t) {
        const double x = std::min(t / kRise, 1.0);
        band.tune(250 * std::pow(6000.0 / 250, x), 2 + 5 * x);
        pad_lp.tune(300 * std::pow(4500.0 / 300, x), 1.4);
        double pad = 0;
        for (size_t i = 0; i < kChord.size(); ++i) {
            pad += saws[2 * i].saw(kChord[i] * (1 + kDetune)) + saws[2 * i + 1].saw(kChord[i] * (1 - kDetune));
        }
        const double v = 0.6 * band.process(noise.next()).band + 0.8 * pad_lp.process(pad / saws.size()).low;
        double env = x * x;
        if (t > kRise) {
            const double c = std::cos(kPi / 2 * (t - kRise) / (length - kRise));
            env = c * c;
        }
        return v * env;
    });
}

struct Voice {
    uint8_t track;
    double peak;  // of the finished sound, in int16 steps
    std::vector<double> (*render)(size_t frames);
};

// Peaks leave room in the mix: the mixer sums every sounding track and
// divides by four, and saturates beyond 16 bits.
constexpr std::array<Voice, 13> kVoices{{
    {0, 30000, kick},
    {1, 26000, snare},
    {2, 24000, clap},
    {4, 26000, [](size_t n) { return tom(n, 82, 48, 0.18, 0x70a10004); }},
    {5, 24000, [](size_t n) { return tom(n, 128, 62, 0.15, 0x70a20005); }},
    {6, 20000, rim},
    {8, 20000, crash},
    {9, 14000, hat_closed},
    {10, 14000, hat_open},
    {12, 11000, shaker},
    {13, 16000, cowbell},
    {14, 16000, clave},
    {15, 20000, sweep},
}};

}  // namespace

std::vector<int16_t> synthesise(const Sound &sound) {
    const auto voice = std::find_if(kVoices.begin(), kVoices.end(), [&](const Voice &v) { return v.track == sound.track; });
    if (voice == kVoices.end()) {
        throw std::invalid_argument("no default sound for track " + std::to_string(sound.track));
    }
    std::vector<double> signal = voice->render(sound.sounding_frames());
    double top = 0;
    for (double v : signal) {
        top = std::max(top, std::abs(v));
    }
    const double scale = voice->peak / 32767.0 / top;
    for (double &v : signal) {
        v *= scale;
    }
    return fit_sound(signal, sound.frames);
}

}  // namespace kit
