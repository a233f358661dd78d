// The text form of operations: one line each for files and replays
// (format/parse), and the readable form of listings and failure reports
// (describe).
#include "harness/validate_ops.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zkhost::validate {

// Formats into a fixed 1024-byte buffer. vsnprintf ends the text with a zero byte and cuts what
// does not fit, so a result holds at most 1023 characters. A std::string argument has to be passed
// through c_str(), as the variadic call takes plain C types.
std::string strf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// 17 significant digits are enough for a finite double to survive a trip through text, so two
// values that differ also print differently.
std::string num(double v) {
    return strf("%.17g", v);
}

namespace {

struct KindName {
    OpKind kind;
    const char* name;
};
// kindName() and parse() both search this table, so one entry gives a kind its spelling in both
// directions. A kind without an entry is written as "?", which parse() then refuses as unknown.
// The names must stay free of blanks, because parse() splits a line at white space.
constexpr KindName KIND_NAMES[] = {
    {OpKind::Create, "create"},          {OpKind::CreateFail, "create-fail"},
    {OpKind::Destroy, "destroy"},        {OpKind::UnloadNull, "unload-null"},
    {OpKind::DefProps, "defprops"},      {OpKind::SetInt, "set-int"},
    {OpKind::SetDouble, "set-double"},   {OpKind::SetByte, "set-byte"},
    {OpKind::SetText, "set-text"},       {OpKind::SetRaw, "set-raw"},
    {OpKind::SetNull, "set-null"},       {OpKind::SetFail, "set-fail"},
    {OpKind::GetNull, "get-null"},       {OpKind::Process, "process"},
    {OpKind::ProcessBad, "process-bad"}, {OpKind::Reset, "reset"},
    {OpKind::SampleRate, "sample-rate"}, {OpKind::BlockSize, "block-size"},
    {OpKind::Register, "register"},      {OpKind::GetName, "get-name"},
    {OpKind::Reserved, "reserved"},      {OpKind::Events, "events"},
    {OpKind::PinQuery, "pin-query"},    {OpKind::Reload, "reload"},
};

// Indexed by the numeric value of Nest, so the order here must follow the enumeration: entry 0 is
// None, and parse() casts the index it finds back to a Nest.
constexpr const char* NEST_NAMES[] = {"none",        "set-int",   "set-double", "set-byte",
                                      "block-size",  "sample-rate", "read-back", "reset"};
// Catches a Nest value added without a name, or the reverse. It compares the counts alone; two
// names in swapped places would still compile.
static_assert(sizeof NEST_NAMES / sizeof NEST_NAMES[0] == static_cast<std::size_t>(Nest::Count_));

const char* nestName(Nest n) {
    const auto k = static_cast<std::size_t>(n);
    // The bound keeps a value outside the enumeration from reading past the table.
    return k < static_cast<std::size_t>(Nest::Count_) ? NEST_NAMES[k] : "?";
}

const char* kindName(OpKind k) {
    for (const KindName& n : KIND_NAMES)
        if (n.kind == k) return n.name;
    return "?";
}

// The names describe() gives the sample, bad-value and direction classes a
// Process operation picks.
const char* ampName(std::uint32_t a) {
    // Indexed by the low byte of a Process operation's a, which describeBase() cuts out before
    // calling. Values from 10 up have no name and give "?".
    static const char* const names[] = {"silence", "denormal", "tiny",  "quiet", "normal",
                                        "loud",    "huge",     "mixed", "tone",  "faint"};
    return a < 10 ? names[a] : "?";
}
const char* badName(std::uint32_t a) {
    static const char* const names[] = {"NaN", "+inf", "-inf", "max", "-max", "1e300", "mixed"};
    // The remainder folds larger numbers onto the seven classes instead of refusing them: 8 gives
    // 8 % 7 = 1, which is "+inf".
    return names[a % 7];
}
const char* doaKindName(std::uint32_t k) {
    static const char* const names[] = {
        "DOA null samples", "DOA null record", "DOA constant", "DOA per frame",
        "DOA with NaN/inf", "DOA far out",     "DOA zero",     "DOA current, then random"};
    // Eight names and a three-bit mask, so the index stays in range whatever the higher bits hold:
    // 9 & 7 = 1 gives "DOA null record".
    return names[k & 7];
}

}  // namespace

// Used for readable text alone; parse() works with the bare number. Id 15 has no case, so it reads
// "unknown id" just as ids outside 0 to 16 do.
const char* controlName(std::int32_t id) {
    switch (id) {
        case 0:
            return "Num Mic";
        case 1:
            return "Input structure";
        case 2:
            return "Mic Distance";
        case 3:
            return "spacing limit";
        case 4:
            return "DOA display";
        case 5:
            return "User DOA [deg]";
        case 6:
            return "User DOA switch";
        case 7:
            return "Frequency Amplitude";
        case 8:
            return "FFT length";
        case 9:
            return "Field";
        case 10:
            return "reserved level";
        case 11:
            return "Delta DOA";
        case 12:
            return "Source Distance";
        case 13:
            return "Update button";
        case 14:
            return "SNR";
        case 16:
            return "Current Source";
        default:
            return "unknown id";
    }
}

// Covers the same ids as controlName(), so a control added to one switch needs its case in the
// other as well. Id 15 and ids outside the range give '-'.
char valueKind(std::int32_t id) {
    switch (id) {
        case 0:
        case 7:
        case 8:
        case 9:
        case 16:
            return 'i';
        case 2:
        case 3:
        case 5:
        case 10:
        case 11:
        case 12:
        case 14:
            return 'd';
        case 1:
        case 6:
        case 13:
            return 'b';
        case 4:
            return 't';
        default:
            return '-';
    }
}

const char* textOf(std::uint64_t seed) {
    static const char* const texts[] = {"", "1024", "hello", "nan", "-inf", "Enable", "Serial"};
    // The seed is reduced to an index, so each seed picks some text: 9 % 7 = 2 gives "hello".
    // Adding or reordering texts changes what the seeds in stored operation lines stand for.
    return texts[seed % 7];
}

void rawBytes(std::uint64_t seed, std::uint8_t* out) {
    // Copies the seed in the machine's own byte order, so out must have room for eight bytes.
    // memcpy also lets out have any alignment.
    std::memcpy(out, &seed, 8);
}

// Writes just the bytes that the kind's type has and leaves the rest as the caller prepared them.
// Kinds without a value fall to the default and write nothing.
void valueBytes(const Op& op, std::uint8_t* buffer) {
    switch (op.kind) {
        case OpKind::SetInt:
        // SetFail carries an int32 like SetInt, since its seed is already taken: it numbers the
        // allocation to refuse.
        case OpKind::SetFail: {
            const auto v = static_cast<std::int32_t>(op.i);
            std::memcpy(buffer, &v, 4);
            break;
        }
        case OpKind::SetDouble:
            std::memcpy(buffer, &op.d, 8);
            break;
        case OpKind::SetByte:
            // Keeps the low eight bits of i, so 257 is passed as 1.
            buffer[0] = static_cast<std::uint8_t>(op.i);
            break;
        case OpKind::SetText: {
            const char* t = textOf(op.seed);
            // Copies the characters without their terminator; the zeros already in the buffer end
            // the text. With a buffer that was not cleared, the module would read on into old
            // bytes.
            std::memcpy(buffer, t, std::strlen(t));
            break;
        }
        case OpKind::SetRaw:
            rawBytes(op.seed, buffer);
            break;
        default:
            break;
    }
}

// Writes one line that parse() reads back to the same fields. Doubles go out as %a, in
// hexadecimal, so that finite values come back bit for bit: 0.5 is written as 0x1p-1. No value may
// contain a blank, as parse() takes blanks for field separators.
std::string format(const Op& op) {
    std::string line = strf(
        "%s slot=%u id=%" PRId32 " i=%" PRId64 " d=%a a=%" PRIu32 " b=%" PRIu32 " seed=%" PRIu64,
        kindName(op.kind), static_cast<unsigned>(op.slot), op.id, op.i, op.d, op.a, op.b, op.seed);
    // Modifiers only when set, so that lines without them read as before.
    if (op.traps != 0) line += strf(" traps=%u", static_cast<unsigned>(op.traps));
    // The five nest fields go out together, because at, nid, ni and nd mean nothing without a
    // nested call.
    if (op.nest != Nest::None)
        line += strf(" nest=%s at=%" PRId32 " nid=%" PRId32 " ni=%" PRId64 " nd=%a",
                     nestName(op.nest), op.nestAt, op.nestId, op.nestI, op.nestD);
    return line;
}

// Reads the kind first, then key=value words in whatever order they come. Fields that the line
// does not name keep what op held, so the caller should pass a fresh Op. After a false return op
// may already be partly filled and should be dropped.
bool parse(const std::string& line, Op& op) {
    std::istringstream in(line);
    std::string word;
    // An empty or blank line has no first word and is refused, so callers have to skip such lines
    // themselves.
    if (!(in >> word)) return false;
    bool known = false;
    for (const KindName& n : KIND_NAMES) {
        if (word == n.name) {
            op.kind = n.kind;
            known = true;
        }
    }
    if (!known) return false;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        // A word without '=' makes the whole line invalid rather than being passed over.
        if (eq == std::string::npos) return false;
        const std::string key = word.substr(0, eq);
        // Points just past the '=', into word's own storage, so v is valid until the next word is
        // read. For "nest=set-int", eq is 4, key is "nest" and v is "set-int".
        const char* v = word.c_str() + eq + 1;
        if (key == "slot") {
            const unsigned long s = std::strtoul(v, nullptr, 10);
            // Tested before the narrowing to one byte. Otherwise 256 would turn into slot 0 and be
            // accepted.
            if (s >= MAX_SLOTS) return false;
            op.slot = static_cast<std::uint8_t>(s);
        } else if (key == "id") {
            op.id = static_cast<std::int32_t>(std::strtol(v, nullptr, 10));
        } else if (key == "i") {
            op.i = std::strtoll(v, nullptr, 10);
        } else if (key == "d") {
            op.d = std::strtod(v, nullptr);
        } else if (key == "a") {
            op.a = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (key == "b") {
            op.b = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (key == "seed") {
            // Read as unsigned 64-bit, since a seed may use all the bits and a signed conversion
            // would clamp the upper half of the range.
            op.seed = std::strtoull(v, nullptr, 10);
        } else if (key == "traps") {
            op.traps = static_cast<std::uint8_t>(std::strtoul(v, nullptr, 10));
        } else if (key == "nest") {
            bool found = false;
            for (std::size_t k = 0; k < static_cast<std::size_t>(Nest::Count_); ++k) {
                if (std::strcmp(v, NEST_NAMES[k]) == 0) {
                    op.nest = static_cast<Nest>(k);
                    found = true;
                }
            }
            if (!found) return false;
        } else if (key == "at") {
            op.nestAt = static_cast<std::int32_t>(std::strtol(v, nullptr, 10));
        } else if (key == "nid") {
            op.nestId = static_cast<std::int32_t>(std::strtol(v, nullptr, 10));
        } else if (key == "ni") {
            op.nestI = std::strtoll(v, nullptr, 10);
        } else if (key == "nd") {
            op.nestD = std::strtod(v, nullptr);
        } else {
            // An unknown key refuses the line, so a misspelled field cannot silently run as a
            // different operation.
            return false;
        }
    }
    return true;
}

namespace {

// Unpacks the fields of op by kind, since a, b, i and seed mean different things from one kind to
// the next. The unpacking here must match the one the runner does, or a failure report would name
// a call that was not made.
std::string describeBase(const Op& op) {
    const std::string s = strf("slot %u: ", static_cast<unsigned>(op.slot));
    const std::string ctl = strf("%" PRId32 " %s", op.id, controlName(op.id));
    switch (op.kind) {
        case OpKind::Create:
            // b packs two answers: the low byte is the sample format, the next byte a signed
            // default answer. With b = 0xFF03 the text shows format 3 and other answers -1, as
            // Runner::configFor() reads them.
            return s + strf("LoadEffect (host block size %" PRId64 ", sample rate %" PRId32
                            ", sample format %u, other answers %d)",
                            op.i, static_cast<std::int32_t>(op.a), op.b & 0xFF,
                            static_cast<int>(static_cast<std::int8_t>((op.b >> 8) & 0xFF)));
        case OpKind::CreateFail:
            return s + strf("LoadEffect with allocation %" PRIu64 " refused (block size %" PRId64
                            ", rate %" PRId32 ")",
                            op.seed, op.i, static_cast<std::int32_t>(op.a));
        case OpKind::Destroy:
            return s + (op.a == 0 ? "UnLoadEffect" : op.a == 1 ? "Destroy(1)" : "Destroy(3)");
        case OpKind::UnloadNull:
            // No slot prefix here, nor for DefProps and Reload: these calls act on no instance.
            return "UnLoadEffect(null)";
        case OpKind::DefProps:
            return op.a ? "ZKZEPTDefProps" : "ZKZEPTDefProps without defaults record";
        case OpKind::SetInt:
            return s + strf("SetParameter(%s, int32 %" PRId64 ")", ctl.c_str(), op.i);
        case OpKind::SetDouble:
            return s + strf("SetParameter(%s, double %s)", ctl.c_str(), num(op.d).c_str());
        case OpKind::SetByte:
            return s + strf("SetParameter(%s, byte %" PRId64 ")", ctl.c_str(), op.i);
        case OpKind::SetText:
            return s + strf("SetParameter(%s, text \"%s\")", ctl.c_str(), textOf(op.seed));
        case OpKind::SetRaw:
            return s + strf("SetParameter(%s, bytes %016" PRIx64 ")", ctl.c_str(), op.seed);
        case OpKind::SetNull:
            return s + strf("SetParameter(%s, null)", ctl.c_str());
        case OpKind::SetFail:
            return s + strf("SetParameter(%s, int32 %" PRId64 ") with allocation %" PRIu64
                            " refused",
                            ctl.c_str(), op.i, op.seed);
        case OpKind::GetNull:
            return s + strf("GetParameter(%s, null)", ctl.c_str());
        case OpKind::Process:
        case OpKind::ProcessBad: {
            std::string pins;
            // b packs three choices: bits 0 and 1 the input pins, bits 2 and 3 the output, bits 4
            // to 6 the DOA class. For b = 38 that is 2, 1 and 2: "some mic pins absent", "null
            // output array", "DOA constant". Values 0 and 3 of the first choice both mean all
            // pins.
            switch (op.b & 3) {
                case 0:
                    pins = "all pins";
                    break;
                case 1:
                    pins = "null input array";
                    break;
                case 2:
                    pins = "some mic pins absent";
                    break;
                default:
                    pins = "all pins";
                    break;
            }
            static const char* const outs[] = {"output", "null output array", "null output record",
                                               "null output samples"};
            std::string r =
                s + strf("Process(%s samples, %s, %s, %s, seed %" PRIu64, ampName(op.a & 0xFF),
                         pins.c_str(), outs[(op.b >> 2) & 3], doaKindName(op.b >> 4), op.seed);
            if (op.kind == OpKind::ProcessBad)
                r += strf(", bad %s x%u", badName(op.a >> 8), (op.a >> 12) & 3);
            return r + ")";
        }
        case OpKind::Reset:
            return s + "Reset";
        case OpKind::SampleRate:
            return s + strf("OnSampleRateChanged(%" PRId64 ", %d)", op.i,
                            static_cast<std::int32_t>(op.a));
        case OpKind::BlockSize:
            return s + strf("OnBlockSizeChanged(%" PRId64 ", %d)", op.i,
                            static_cast<std::int32_t>(op.a));
        case OpKind::Register:
            return s + "RegisterControls";
        case OpKind::GetName:
            return s + "GetName";
        case OpKind::Reserved:
            return s + strf("Reserved%" PRId32, op.id);
        case OpKind::Events: {
            static const char* const names[] = {"RaiseEvent129", "RaiseEvent130", "SetInputCount",
                                                "SetOutputCount"};
            // Ids 6 to 9 map to entries 0 to 3, the same ids Runner::events() switches on. The
            // mask keeps another id from indexing outside the table.
            return s + names[(op.id - 6) & 3];
        }
        case OpKind::PinQuery:
            return s + strf("GetPinInfo/GetPinName(%" PRId32 ", %d%s)", op.id,
                            static_cast<std::int32_t>(op.a), op.b ? ", null buffer" : "");
        case OpKind::Reload:
            return "module file closed and opened again";
        default:
            return s + "?";
    }
}

}  // namespace

// Words the nested call from nestId, nestI and nestD, leaving out slot and position, which belong
// to the outer operation. A Nest of None gives "?", so callers test for it first.
std::string describeNested(const Op& op) {
    const std::string ctl = strf("%" PRId32 " %s", op.nestId, controlName(op.nestId));
    switch (op.nest) {
        case Nest::SetInt:
            return strf("SetParameter(%s, int32 %" PRId64 ")", ctl.c_str(), op.nestI);
        case Nest::SetDouble:
            return strf("SetParameter(%s, double %s)", ctl.c_str(), num(op.nestD).c_str());
        case Nest::SetByte:
            return strf("SetParameter(%s, byte %" PRId64 ")", ctl.c_str(), op.nestI);
        case Nest::BlockSize:
            return strf("OnBlockSizeChanged(%" PRId64 ", 1)", op.nestI);
        case Nest::SampleRate:
            return strf("OnSampleRateChanged(%" PRId64 ", 1)", op.nestI);
        case Nest::ReadBack:
            return "GetParameter of each control it announces";
        case Nest::Reset:
            return "Reset";
        default:
            return "?";
    }
}

// Builds on describeBase() and appends the modifiers in brackets, so a plain operation reads
// without them.
std::string describe(const Op& op) {
    std::string r = describeBase(op);
    if (op.traps != 0) r += " [host traps unmasked]";
    // ReadBack is worded separately because it happens at each control change, not at one numbered
    // host call. The others name their place counted from one: nestAt 0 reads "inside host call
    // 1".
    if (op.nest == Nest::ReadBack)
        r += " [the host calls GetParameter from inside each HOST_CONTROL_CHANGED]";
    else if (op.nest != Nest::None)
        r += strf(" [the host calls %s from inside host call %" PRId32 "]",
                  describeNested(op).c_str(), op.nestAt + 1);
    return r;
}

}  // namespace zkhost::validate
