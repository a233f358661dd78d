// Pin arrays for Process, and the block and stream drivers.
#include <algorithm>
#include <cstring>

#include "harness/zkhost.h"

namespace zkhost {

namespace {
// Every pin gets at least one double of storage, so a present pin never
// carries a null address even when it announces zero values.
std::size_t storageFor(std::int32_t values) {
    return static_cast<std::size_t>(std::max<std::int32_t>(values, 1));
}
}  // namespace

// The DOA pin is tested first, because its index differs between the two layouts. A serial layout
// carries all microphones on pin 0, so 4 microphones with blocks of 2048 announce 8192 values
// there; otherwise each microphone has its own pin. An unknown pin has 0 values.
std::int32_t StreamLayout::pinValues(std::int32_t pin) const {
    if (pin == doaPinIndex()) return std::max(doaValues, 0);
    if (serial) return pin == 0 ? numMics * blockSize : 0;
    return pin >= 0 && pin < numMics ? blockSize : 0;
}

StreamLayout defaultLayout(std::int32_t blockSize) {
    StreamLayout l;
    l.serial = false;
    l.numMics = 4;
    l.blockSize = blockSize;
    // The integer division counts whole steps of 1024 samples: a block of 4096 gives 4 * 4 = 16
    // values, one of 512 gives none.
    l.doaValues = std::max(blockSize / 1024, 0) * 4;
    return l;
}

BlockBuffers::BlockBuffers(const StreamLayout& layout) : layout_(layout) {
    // Negative sizes are cleared before inputCount() and pinValues() are used, as both feed vector
    // sizes below.
    if (layout_.blockSize < 0) layout_.blockSize = 0;
    if (layout_.numMics < 0) layout_.numMics = 0;
    const std::int32_t count = layout_.inputCount();
    inputData_.resize(static_cast<std::size_t>(count));
    for (std::int32_t p = 0; p < count; ++p)
        inputData_[static_cast<std::size_t>(p)].assign(storageFor(layout_.pinValues(p)), 0.0);
    inputModes_.assign(static_cast<std::size_t>(count), PinMode::Present);
    // Until setDoa() is called, the DOA pin has a record but no samples.
    inputModes_[static_cast<std::size_t>(layout_.doaPinIndex())] = PinMode::NullSamples;
    inputRecords_.resize(static_cast<std::size_t>(count));
    inputArray_.resize(static_cast<std::size_t>(count));
    output_.assign(storageFor(layout_.blockSize), 0.0);
    // Shrinking a vector keeps its storage, so output() has exactly blockSize values while data()
    // stays non-null even for a block of 0.
    output_.resize(static_cast<std::size_t>(layout_.blockSize));
    rebuild();
}

// In the serial layout the channels lie end to end in pin 0: with blocks of 512, microphone 2
// starts at value 1024. The index is not checked, and the pointer lasts only until that pin's
// storage is resized.
double* BlockBuffers::mic(std::int32_t i) {
    if (layout_.serial)
        return inputData_[0].data() +
               static_cast<std::size_t>(i) * static_cast<std::size_t>(layout_.blockSize);
    return inputData_[static_cast<std::size_t>(i)].data();
}

// The source must hold blockSize samples; setMics() is the form that accepts short channels.
void BlockBuffers::setMic(std::int32_t i, const double* samples) {
    if (layout_.blockSize > 0)
        std::memcpy(mic(i), samples, sizeof(double) * static_cast<std::size_t>(layout_.blockSize));
}

void BlockBuffers::setMics(const std::vector<std::vector<double>>& mics) {
    const auto bs = static_cast<std::size_t>(layout_.blockSize);
    for (std::int32_t i = 0; i < layout_.numMics; ++i) {
        double* dst = mic(i);
        // Zeroed first, so a missing or short channel ends in silence and not in the previous
        // block's samples: 300 samples in a block of 512 leave 212 zeros. Surplus channels and
        // samples are ignored.
        std::fill(dst, dst + bs, 0.0);
        if (static_cast<std::size_t>(i) < mics.size()) {
            const auto& src = mics[static_cast<std::size_t>(i)];
            std::copy_n(src.begin(), std::min(bs, src.size()), dst);
        }
    }
}

void BlockBuffers::setDoa(const std::vector<double>& table) {
    auto& pin = inputData_[static_cast<std::size_t>(layout_.doaPinIndex())];
    // The pin grows but never shrinks, so a shorter table replaces only the front and older values
    // stay behind it. Growing may move the storage; setInputMode() below refreshes the address.
    if (pin.size() < table.size()) pin.resize(table.size());
    std::copy(table.begin(), table.end(), pin.begin());
    setInputMode(layout_.doaPinIndex(), PinMode::Present);
}

void BlockBuffers::clearDoa() {
    setInputMode(layout_.doaPinIndex(), PinMode::NullSamples);
}

void BlockBuffers::setInputMode(std::int32_t pin, PinMode mode) {
    if (pin >= 0 && static_cast<std::size_t>(pin) < inputModes_.size())
        inputModes_[static_cast<std::size_t>(pin)] = mode;
    // The records hold raw addresses derived from the modes, so each mode change rebuilds them. A
    // pin index out of range changes nothing.
    rebuild();
}

void BlockBuffers::setOutputMode(PinMode mode) {
    outputMode_ = mode;
    rebuild();
}

void BlockBuffers::fillOutput(double value) {
    std::fill(output_.begin(), output_.end(), value);
}

// Present passes the storage's address, NullSamples a record with a null address, and NullRecord a
// null entry in the pin array itself.
void BlockBuffers::rebuild() {
    for (std::size_t p = 0; p < inputData_.size(); ++p) {
        inputRecords_[p].samples =
            inputModes_[p] == PinMode::Present ? inputData_[p].data() : nullptr;
        inputArray_[p] = inputModes_[p] == PinMode::NullRecord ? nullptr : &inputRecords_[p];
    }
    outputRecord_.samples = outputMode_ == PinMode::Present ? output_.data() : nullptr;
    outputArray_[0] = outputMode_ == PinMode::NullRecord ? nullptr : &outputRecord_;
}

PinBuffer** BlockBuffers::inputs() {
    // Callers can resize a pin through pinData() without telling this class, so the addresses are
    // taken afresh right before use.
    rebuild();
    return nullInputs_ ? nullptr : inputArray_.data();
}

PinBuffer** BlockBuffers::outputs() {
    rebuild();
    return nullOutputs_ ? nullptr : outputArray_;
}

// Runs one block in the instance's own layout; input beyond the block size is dropped, and without
// a table the DOA pin stays without samples.
Instance::BlockResult Instance::processBlock(const std::vector<std::vector<double>>& mics,
                                             const std::vector<double>* doa) {
    BlockBuffers block(layout());
    block.setMics(mics);
    if (doa != nullptr) block.setDoa(*doa);
    BlockResult r;
    r.answer = process(block);
    r.output = block.output();
    return r;
}

std::vector<double> Instance::stream(const std::vector<std::vector<double>>& channels,
                                     const StreamOptions& options) {
    const StreamLayout l = options.layout ? *options.layout : layout();
    if (l.blockSize <= 0) return {};
    const auto bs = static_cast<std::size_t>(l.blockSize);
    std::size_t length = 0;
    for (const auto& c : channels) length = std::max(length, c.size());
    // Rounds up: 1000 samples in blocks of 512 give (1000 + 511) / 512 = 2 blocks. The last is
    // padded with zeros, and the result is 1024 samples long.
    const std::size_t blocks = (length + bs - 1) / bs;

    // One set of pins serves the whole run. A mode that beforeBlock sets on a microphone or output
    // pin therefore lasts into later blocks, while the DOA pin's mode is set anew each time.
    BlockBuffers block(l);
    const auto doaCount = static_cast<std::size_t>(std::max(l.doaValues, 0));
    auto& doaPin = block.pinData(l.doaPinIndex());
    if (doaPin.size() < doaCount) doaPin.resize(doaCount);

    std::vector<double> out;
    out.reserve(blocks * bs);
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t start = k * bs;
        for (std::int32_t i = 0; i < l.numMics; ++i) {
            double* dst = block.mic(i);
            std::fill(dst, dst + bs, 0.0);
            if (static_cast<std::size_t>(i) < channels.size()) {
                const auto& src = channels[static_cast<std::size_t>(i)];
                if (start < src.size())
                    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(start),
                                std::min(bs, src.size() - start), dst);
            }
        }
        const std::vector<double>* track = options.doaTrack;
        // A block gets a table only if the track holds all of it. With 8 values per block and a
        // track of 20, blocks 0 and 1 get theirs and block 2, which needs 24, gets null samples.
        // With 0 values per block any track leaves the pin present.
        if (track != nullptr && (k + 1) * doaCount <= track->size()) {
            std::copy_n(track->begin() + static_cast<std::ptrdiff_t>(k * doaCount), doaCount,
                        doaPin.begin());
            block.setInputMode(l.doaPinIndex(), PinMode::Present);
        } else {
            block.setInputMode(l.doaPinIndex(), PinMode::NullSamples);
        }
        // Called after the pins are filled and before the module runs, so the hook can still
        // replace samples or modes of this block.
        if (options.beforeBlock) options.beforeBlock(k, block);
        process(block);
        out.insert(out.end(), block.output().begin(), block.output().end());
    }
    return out;
}

}  // namespace zkhost
