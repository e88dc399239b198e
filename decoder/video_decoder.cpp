#include "decoder/video_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/aligned.h"
#include "base/services.h"
#include "decoder/dequantise.h"
#include "mpegvideo/start_codes.h"
#include "mpegvideo/video_vlc.h"

namespace qorva {

namespace {

constexpr int kMaxBlocks = 12;

// Eight 16-byte stores: a library call or a string store costs more than
// the 128 bytes themselves, and a loop left rolled mispredicts its exit.
inline void clearBlock(std::int16_t* b) {
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += 8) std::memset(b + i, 0, 16);
}

inline std::int16_t saturate16(int v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b)) t[static_cast<std::size_t>(v)] |= static_cast<std::uint8_t>(0x80 >> b);
    return t;
}();

// The low `count` bits (6, 8 or 12) of v in reverse order: the coded block
// pattern, whose first bit is block 0, as a mask with block b at bit b.
inline unsigned reverseBits(unsigned v, int count) {
    if (count <= 8) return kReversedBytes[v & 0xFF] >> (8 - count);
    return (static_cast<unsigned>(kReversedBytes[v & 0xFF]) << 4) | (kReversedBytes[(v >> 8) & 0xFF] >> 4);
}

// Wraps a reconstructed vector component into [-16 * 2^r, 16 * 2^r - 1].
inline int wrapVector(int v, int fcode) {
    const int r = fcode - 1;
    const int low = -(16 << r), high = (16 << r) - 1, range = 32 << r;
    if (v < low) v += range;
    else if (v > high) v -= range;
    return v;
}

}  // namespace

VideoDecoder::VideoDecoder(BitReader& reader) : reader_(reader) {
    initPredictionKernels(predict_, PredictionFamily::Exact, 0);
    initBlockKernels(blockKernels_, 0);
    for (int i = 0; i < 64; ++i) {
        seq_.intraMatrix[i] = seq_.chromaIntraMatrix[i] = kDefaultIntraMatrix[i / 8][i % 8];
        seq_.nonIntraMatrix[i] = seq_.chromaNonIntraMatrix[i] = 16;
    }
}

VideoDecoder::~VideoDecoder() {
    freeStores();
}

bool VideoDecoder::selectKernels(int iDCT, std::uint32_t cpuFlags) {
    IdctKernels transforms;
    initIdctKernels(transforms, cpuFlags);
    IdctFn f = selectIdct(transforms, iDCT);
    if (!f) return false;
    idct_ = f;
    transformStore_ = {};
    if (f == transforms.fixedPoint) transformStore_ = {transforms.fixedPointAdd, transforms.fixedPointPut};
    initPredictionKernels(predict_, predictionFamilyFor(iDCT), cpuFlags);
    initBlockKernels(blockKernels_, cpuFlags);
    return true;
}

void VideoDecoder::resetCounters() {
    decodedFrames_ = 0;
    emittedAhead_ = 0;
    lastEmitted_ = DisplayProperties{0, -1};
    lossGroup_ = -1;
    secondField_ = false;
    skipNextReferenceEmit_ = false;
    currentReference_ = previousReference_ = DisplayProperties{};
    refused_ = false;  // a seek leaves a damaged stretch behind
}

void VideoDecoder::flushReference() {
    if (decodedFrames_ == 0 || secondField_ || mode_ == DecoderMode::AudioOnly || !initialised() || skipNextReferenceEmit_) return;
    emit(backward_, currentReference_);  // numbered decodedFrames_ - 1, after the last one emitted
}

void VideoDecoder::freeStores() {
    for (Store& s : store_)
        for (auto*& p : s.plane) {
            alignedFree(p);
            p = nullptr;
        }
    alignedFree(blockMemory_);
    blockMemory_ = nullptr;
    blocks_ = nullptr;
}

// ---------------------------------------------------------------- headers

int VideoDecoder::getHeader() {
    DecoderStatus& st = reader_.status;
    for (int i = 0; i < 1000 && st.value < DecoderStatus::kStopLimit; ++i) {
        reader_.nextStartCode();
        if (st.value >= DecoderStatus::kStopLimit) break;
        const std::uint32_t code = reader_.getBits32();
        switch (code) {
        case kPictureStartCode:
            parsePictureHeader();
            parseExtensionsAndUserData();
            if (st.value >= DecoderStatus::kStopLimit) break;
            if (refused_) {
                ++picturesPassed_;
                break;
            }
            // The second field of an I frame opens no group of its own.
            if (pic_.picture_coding_type == 1 && (pic_.picture_structure == 3 || !secondField_)) ++pictureGroup_;
            return 1;
        case kSequenceHeaderCode:
            parseSequenceHeader();
            break;
        case kGroupStartCode:
            parseGopHeader();
            break;
        default:
            // Slices of passed-over pictures do not count towards the limit.
            if (refused_ && isSliceStartCode(code)) --i;
            break;
        }
    }
    // The end of the input and a read error stay as they are: the session
    // ends the title on the one and resynchronises after the other.
    if (st.value != DecoderStatus::kEndOfInput && st.value != DecoderStatus::kReadError) {
        st.value = DecoderStatus::kNoPicture;
        traceLine("No picture header found");
    }
    return 0;
}

void VideoDecoder::loadMatrix(std::uint8_t* matrix) {
    // Matrices are sent in zig-zag order whatever the scan of the pictures.
    std::uint8_t values[64];
    for (int k = 0; k < 64; ++k) values[k] = static_cast<std::uint8_t>(reader_.getBits(8));
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) matrix[v * 8 + u] = values[kScan[0][v][u]];
    weightsDirty_ = true;
}

namespace {

// Low, Main, High 1440 and High level.
struct LevelLimit {
    int level;
    int width, height;
};
constexpr LevelLimit kLevelLimits[] = {{10, 352, 288}, {8, 720, 576}, {6, 1440, 1152}, {4, 1920, 1152}};

}  // namespace

const char* sequenceFault(const SequenceHeader& s, const SequenceHeader* accepted) {
    if (s.horizontal_size == 0 || s.vertical_size == 0) return "a picture size of 0";
    if (s.frame_rate_code == 0 || s.frame_rate_code > 8) return "a forbidden or reserved frame rate code";
    // A stream that carries a forbidden aspect code from its start still
    // plays (its pictures are taken as they are); a later header changing to one is damage.
    if ((s.aspect_ratio_information == 0 || s.aspect_ratio_information > (s.mpeg2 ? 4 : 14)) && accepted &&
        s.aspect_ratio_information != accepted->aspect_ratio_information)
        return "a forbidden or reserved aspect ratio code";
    if (!s.mpeg2) return nullptr;
    if (s.chroma_format == 0) return "a reserved chroma format";
    // Nothing coded comes near 4096 lines or columns (initSequence's limit).
    if (s.horizontal_size > 4096 || s.vertical_size > 4096) return "a picture size beyond 4096 lines or columns";
    // What a later header changes must fit its stated profile and level
    // (escape bit clear: profile in bits 4-6, level in bits 0-3); a stream
    // that mislabels them from the start still plays.
    if (!accepted || (s.profile_and_level_indication & 0x80)) return nullptr;
    const bool resized = s.horizontal_size != accepted->horizontal_size || s.vertical_size != accepted->vertical_size;
    for (const LevelLimit& l : kLevelLimits)
        if (resized && l.level == (s.profile_and_level_indication & 15) &&
            (s.horizontal_size > l.width || s.vertical_size > l.height))
            return "a picture size beyond the stream's level";
    // Simple and Main profile code 4:2:0 only, High profile 4:2:0 and 4:2:2,
    // no profile 4:4:4.
    const int profile = (s.profile_and_level_indication >> 4) & 7;
    if (s.chroma_format != accepted->chroma_format && profile >= 1 && profile <= 5 &&
        (s.chroma_format == 3 || (s.chroma_format == 2 && profile != 1)))
        return "a chroma format the stream's profile does not allow";
    return nullptr;
}

// The pictures after a damaged header are lost to the output: they are
// passed over (getHeader) up to the next valid sequence header.
void VideoDecoder::refuseSequence(const char* why, int lost) {
    traceLine(std::string("Sequence header refused: ") + why);
    if (refused_) return;  // already passing pictures over
    refused_ = true;
    picturesPassed_ = lost;
    noteDataLost();
    if (sink_) sink_->sequenceRefused(why);
}

void VideoDecoder::parseSequenceHeader() {
    const SequenceHeader previous = seq_;
    const int horizontal = static_cast<int>(reader_.getBits(12));
    const int vertical = static_cast<int>(reader_.getBits(12));
    // A later sequence header keeps the size extensions of the first one.
    seq_.horizontal_size = (seq_.horizontal_size & ~0xFFF) | horizontal;
    seq_.vertical_size = (seq_.vertical_size & ~0xFFF) | vertical;
    seq_.aspect_ratio_information = static_cast<int>(reader_.getBits(4));
    seq_.frame_rate_code = static_cast<int>(reader_.getBits(4));
    seq_.bit_rate_value = static_cast<int>(reader_.getBits(18));
    reader_.flushBits(1);  // marker_bit
    seq_.vbv_buffer_size_value = static_cast<int>(reader_.getBits(10));
    seq_.constrained_parameters_flag = static_cast<int>(reader_.getBits(1));
    if (reader_.getBits(1)) {
        loadMatrix(seq_.intraMatrix);
    } else {
        for (int i = 0; i < 64; ++i) seq_.intraMatrix[i] = kDefaultIntraMatrix[i / 8][i % 8];
    }
    if (reader_.getBits(1)) {
        loadMatrix(seq_.nonIntraMatrix);
    } else {
        std::memset(seq_.nonIntraMatrix, 16, 64);
    }
    std::memcpy(seq_.chromaIntraMatrix, seq_.intraMatrix, 64);
    std::memcpy(seq_.chromaNonIntraMatrix, seq_.nonIntraMatrix, 64);
    weightsDirty_ = true;
    seq_.frameRate = kFrameRateValue[seq_.frame_rate_code];
    sequenceSeen_ = true;
    parseExtensionsAndUserData();
    if (const char* why = sequenceFault(seq_, sequenceAccepted_ ? &previous : nullptr)) {
        seq_ = previous;
        refuseSequence(why, 0);
        return;
    }
    sequenceAccepted_ = true;
    if (refused_) {
        refused_ = false;
        if (sink_) sink_->sequenceResumed(picturesPassed_);
    }
    if (seq_.mpeg2 && seq_.frameRate > 0)
        seq_.frameRate = kFrameRateValue[seq_.frame_rate_code] * (seq_.frame_rate_extension_n + 1) /
                         (seq_.frame_rate_extension_d + 1);

    // A later sequence header of another coded size starts over with stores
    // of the new size (see initSequence).
    if (initialised()) {
        const bool progressive = !seq_.mpeg2 || seq_.progressive_sequence;
        const int mbw = (seq_.horizontal_size + 15) / 16;
        const int mbh = progressive ? (seq_.vertical_size + 15) / 16 : 2 * ((seq_.vertical_size + 31) / 32);
        const int chroma = seq_.mpeg2 ? seq_.chroma_format : 1;
        const int blockCount = chroma == 1 ? 6 : chroma == 2 ? 8 : 12;
        if (mbw != sizes_.mbWidth || mbh != sizes_.mbHeight || blockCount != sizes_.blockCount) {
            // The newest reference leaves first, so no decoded picture is lost.
            if (decodedFrames_ > 0 && !secondField_ && !skipNextReferenceEmit_ && mode_ != DecoderMode::AudioOnly)
                emit(backward_, currentReference_);
            initSequence();
            skipNextReferenceEmit_ = true;
        }
    }
}

void VideoDecoder::parseExtensionsAndUserData() {
    for (;;) {
        reader_.nextStartCode();
        if (reader_.status.value >= DecoderStatus::kStopLimit) return;
        const std::uint32_t code = reader_.showBits32();
        if (code == kUserDataStartCode) {
            reader_.flushBits32();  // the data is passed over by the next search
        } else if (code == kExtensionStartCode) {
            reader_.flushBits32();
            switch (static_cast<ExtensionId>(reader_.getBits(4))) {
            case ExtensionId::Sequence: parseSequenceExtension(); break;
            case ExtensionId::SequenceDisplay: parseSequenceDisplayExtension(); break;
            case ExtensionId::QuantMatrix: parseQuantMatrixExtension(); break;
            case ExtensionId::PictureCoding: parsePictureCodingExtension(); break;
            default: break;  // copyright, picture display, scalable: not used
            }
        } else {
            return;
        }
    }
}

void VideoDecoder::parseSequenceExtension() {
    seq_.mpeg2 = true;
    seq_.profile_and_level_indication = static_cast<int>(reader_.getBits(8));
    seq_.progressive_sequence = static_cast<int>(reader_.getBits(1));
    seq_.chroma_format = static_cast<int>(reader_.getBits(2));  // 0 is reserved: sequenceFault refuses it
    const int hExt = static_cast<int>(reader_.getBits(2));
    const int vExt = static_cast<int>(reader_.getBits(2));
    seq_.horizontal_size = (seq_.horizontal_size & 0xFFF) | (hExt << 12);
    seq_.vertical_size = (seq_.vertical_size & 0xFFF) | (vExt << 12);
    reader_.flushBits(12);  // bit_rate_extension
    reader_.flushBits(1);   // marker_bit
    reader_.flushBits(8);   // vbv_buffer_size_extension
    seq_.low_delay = static_cast<int>(reader_.getBits(1));
    seq_.frame_rate_extension_n = static_cast<int>(reader_.getBits(2));
    seq_.frame_rate_extension_d = static_cast<int>(reader_.getBits(5));
}

void VideoDecoder::parseSequenceDisplayExtension() {
    seq_.video_format = static_cast<int>(reader_.getBits(3));
    if (reader_.getBits(1)) {
        seq_.colour_primaries = static_cast<int>(reader_.getBits(8));
        seq_.transfer_characteristics = static_cast<int>(reader_.getBits(8));
        seq_.matrix_coefficients = static_cast<int>(reader_.getBits(8));
    }
    seq_.display_horizontal_size = static_cast<int>(reader_.getBits(14));
    reader_.flushBits(1);
    seq_.display_vertical_size = static_cast<int>(reader_.getBits(14));
}

void VideoDecoder::parseQuantMatrixExtension() {
    if (reader_.getBits(1)) {
        loadMatrix(seq_.intraMatrix);
        std::memcpy(seq_.chromaIntraMatrix, seq_.intraMatrix, 64);
    }
    if (reader_.getBits(1)) {
        loadMatrix(seq_.nonIntraMatrix);
        std::memcpy(seq_.chromaNonIntraMatrix, seq_.nonIntraMatrix, 64);
    }
    if (reader_.getBits(1)) loadMatrix(seq_.chromaIntraMatrix);
    if (reader_.getBits(1)) loadMatrix(seq_.chromaNonIntraMatrix);
}

void VideoDecoder::parsePictureCodingExtension() {
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) pic_.f_code[s][t] = static_cast<int>(reader_.getBits(4));
    pic_.intra_dc_precision = static_cast<int>(reader_.getBits(2));
    pic_.picture_structure = static_cast<int>(reader_.getBits(2));
    if (pic_.picture_structure == 0) pic_.picture_structure = 3;  // reserved: read as a frame
    pic_.top_field_first = static_cast<int>(reader_.getBits(1));
    pic_.frame_pred_frame_dct = static_cast<int>(reader_.getBits(1));
    pic_.concealment_motion_vectors = static_cast<int>(reader_.getBits(1));
    pic_.q_scale_type = static_cast<int>(reader_.getBits(1));
    pic_.intra_vlc_format = static_cast<int>(reader_.getBits(1));
    pic_.alternate_scan = static_cast<int>(reader_.getBits(1));
    pic_.repeat_first_field = static_cast<int>(reader_.getBits(1));
    pic_.chroma_420_type = static_cast<int>(reader_.getBits(1));
    pic_.progressive_frame = static_cast<int>(reader_.getBits(1));
    if (reader_.getBits(1)) reader_.flushBits(20);  // composite display fields
}

void VideoDecoder::parseGopHeader() {
    gop_.time_code = static_cast<int>(reader_.getBits(25));
    gop_.closed_gop = static_cast<int>(reader_.getBits(1));
    gop_.broken_link = static_cast<int>(reader_.getBits(1));
    parseExtensionsAndUserData();
}

void VideoDecoder::parsePictureHeader() {
    pic_.temporal_reference = static_cast<int>(reader_.getBits(10));
    pic_.picture_coding_type = static_cast<int>(reader_.getBits(3));
    pic_.vbv_delay = static_cast<int>(reader_.getBits(16));
    if (pic_.picture_coding_type == 2 || pic_.picture_coding_type == 3) {
        pic_.full_pel_forward_vector = static_cast<int>(reader_.getBits(1));
        pic_.forward_f_code = static_cast<int>(reader_.getBits(3));
    }
    if (pic_.picture_coding_type == 3) {
        pic_.full_pel_backward_vector = static_cast<int>(reader_.getBits(1));
        pic_.backward_f_code = static_cast<int>(reader_.getBits(3));
    }
    while (reader_.getBits(1) && reader_.status.value < DecoderStatus::kStopLimit) reader_.flushBits(8);
    if (!seq_.mpeg2) {
        // MPEG-1 pictures are progressive frames with frame prediction.
        pic_.f_code[0][0] = pic_.f_code[0][1] = pic_.forward_f_code;
        pic_.f_code[1][0] = pic_.f_code[1][1] = pic_.backward_f_code;
        pic_.intra_dc_precision = 0;
        pic_.picture_structure = 3;
        pic_.top_field_first = 0;
        pic_.frame_pred_frame_dct = 1;
        pic_.concealment_motion_vectors = 0;
        pic_.q_scale_type = 0;
        pic_.intra_vlc_format = 0;
        pic_.alternate_scan = 0;
        pic_.repeat_first_field = 0;
        pic_.progressive_frame = 1;
    }
}

int VideoDecoder::initSequence() {
    freeStores();
    if (!tables_) tables_ = std::make_unique<VideoVlcTables>();
    if (!seq_.mpeg2) {
        seq_.progressive_sequence = 1;
        seq_.chroma_format = 1;
        seq_.matrix_coefficients = 5;
    }
    SequenceSizes z;
    z.mbWidth = (seq_.horizontal_size + 15) / 16;
    z.mbHeight = (!seq_.mpeg2 || seq_.progressive_sequence) ? (seq_.vertical_size + 15) / 16
                                                              : 2 * ((seq_.vertical_size + 31) / 32);
    // Nothing on a DVD or in MPEG-2 Main Profile comes near 4096 lines or
    // columns; beyond that a corrupt header would only ask for gigabytes.
    if (z.mbWidth == 0 || z.mbHeight == 0 || z.mbWidth > 256 || z.mbHeight > 256) return 0;
    z.codedWidth = 16 * z.mbWidth;
    z.codedHeight = 16 * z.mbHeight;
    z.chromaWidth = seq_.chroma_format == 3 ? z.codedWidth : z.codedWidth / 2;
    z.chromaHeight = seq_.chroma_format == 1 ? z.codedHeight / 2 : z.codedHeight;
    z.blockCount = seq_.chroma_format == 1 ? 6 : seq_.chroma_format == 2 ? 8 : 12;
    sizes_ = z;
    // Two spare lines below each plane: a clamped half-sample read may touch
    // one sample past the last line.
    const std::size_t ySize = static_cast<std::size_t>(z.codedWidth) * (z.codedHeight + 2);
    const std::size_t cSize = static_cast<std::size_t>(z.chromaWidth) * (z.chromaHeight + 2);
    for (Store& s : store_) {
        s.plane[0] = static_cast<std::uint8_t*>(alignedCalloc(ySize));
        s.plane[1] = static_cast<std::uint8_t*>(alignedAlloc(cSize));
        s.plane[2] = static_cast<std::uint8_t*>(alignedAlloc(cSize));
        if (!s.plane[0] || !s.plane[1] || !s.plane[2]) {
            freeStores();
            return 0;
        }
        std::memset(s.plane[1], 128, cSize);
        std::memset(s.plane[2], 128, cSize);
    }
    // Each block on a 64-byte boundary (a cache line): the allocation gives 16.
    blockMemory_ = alignedCalloc(kMaxBlocks * 64 * sizeof(std::int16_t) + 48);
    if (!blockMemory_) {
        freeStores();
        return 0;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(blockMemory_);
    blocks_ = reinterpret_cast<std::int16_t*>((address + 63) & ~std::uintptr_t{63});
    forward_ = 0;
    backward_ = 1;
    auxiliary_ = 2;
    weightsDirty_ = true;
    sizeUnproven_ = true;
    return 1;
}

// ---------------------------------------------------------------- pictures

void VideoDecoder::emit(int store, const DisplayProperties& props, bool released) {
    if (!sink_) return;
    DecodedFrame f;
    f.y = store_[store].plane[0];
    f.u = store_[store].plane[1];
    f.v = store_[store].plane[2];
    f.width = sizes_.codedWidth;
    f.height = sizes_.codedHeight;
    f.chromaWidth = sizes_.chromaWidth;
    f.chromaHeight = sizes_.chromaHeight;
    f.chroma_format = seq_.chroma_format;
    f.frameNumber = decodedFrames_ - 1 + emittedAhead_;
    f.properties = props;
    lastEmitted_ = props;
    if (released) f.exchange = store_[store].plane;
    sink_->storeFrame(f);
}

void VideoDecoder::decodePicture() {
    const int type = pic_.picture_coding_type;
    // A header whose coding type is none of I, P and B (damaged, or an MPEG-1
    // D picture) is passed over: counted, it would number the pictures after
    // it one further than their place in the output.
    if (type < 1 || type > 3) return;
    const bool frame = pic_.picture_structure == 3;
    if (frame && secondField_) secondField_ = false;
    const DisplayProperties props{pic_.temporal_reference, pictureGroup_, pic_.progressive_frame,
                                  pic_.top_field_first * 2 + pic_.repeat_first_field, decodedFrames_,
                                  stamp_};
    if (type != 3 && (frame || !secondField_)) {
        previousReference_ = currentReference_;
        currentReference_ = props;
    }
    if (mode_ != DecoderMode::AudioOnly && initialised()) {
        if (type != 3) {
            if (!secondField_) std::swap(forward_, backward_);
            current_ = backward_;
        } else {
            current_ = auxiliary_;
        }
        decodeSlices();
        // Soft errors end with the picture; the next one starts clean.
        if (reader_.status.value < DecoderStatus::kStopLimit) reader_.status.value = 0;
        if (sizeUnproven_ && frame) {
            sizeUnproven_ = false;
            if (const char* why = slicesContradictSize()) {
                // Neither shown nor counted: the stores are set up again at
                // the next valid header, whose size differs.
                currentReference_ = previousReference_;
                refuseSequence(why, 1);
                return;
            }
        }
        if (decodedFrames_ != 0 && (frame || secondField_)) {
            if (type == 3) {
                // The newest reference leaves before a B picture shown after it
                // (a reference between them was lost to unreadable sectors)
                // or of the next GOP (its I picture was lost), so the
                // pictures keep their order.
                const bool after = currentReference_.temporal_reference < props.temporal_reference;
                const bool nextGop =
                    lastEmitted_.group == props.group && props.temporal_reference <= lastEmitted_.temporal_reference;
                if (!skipNextReferenceEmit_ && afterLoss(props.group) && currentReference_.group == props.group &&
                    (after || nextGop)) {
                    emit(backward_, currentReference_);
                    skipNextReferenceEmit_ = true;
                    emittedAhead_ = 1;
                }
                // A B frame picture has every macroblock decoded or concealed,
                // so what its store held before never shows: the store can be
                // handed on. Field pictures keep it (a lost slice leaves the
                // previous B picture's lines in place).
                emit(auxiliary_, props, frame);
            } else if (skipNextReferenceEmit_) {
                skipNextReferenceEmit_ = false;
                emittedAhead_ = 0;
            } else {
                emit(forward_, previousReference_);
            }
        }
    }
    if (!frame) secondField_ = !secondField_;
    if (!secondField_) ++decodedFrames_;
}

void VideoDecoder::decodeSlices() {
    const int fieldRows = pic_.picture_structure == 3 ? sizes_.mbHeight : sizes_.mbHeight / 2;
    const int mbCount = sizes_.mbWidth * fieldRows;
    weightsDirty_ = true;
    lastMotion_ = MacroblockMotion{};
    DecoderStatus& st = reader_.status;
    sliceEndAddress_ = -1;
    // Frame pictures note which macroblocks their slices decoded, so the ones
    // lost to a broken or missing slice can be concealed.
    trackMacroblocks_ = pic_.picture_structure == 3;
    if (trackMacroblocks_) {
        macroblockDecoded_.assign(static_cast<std::size_t>(mbCount), 0);
        macroblocksDecoded_ = 0;
    }
    span_ = SliceSpan{};
    while (st.value < DecoderStatus::kStopLimit) {
        reader_.nextStartCode();
        if (st.value >= DecoderStatus::kStopLimit) break;
        const std::uint32_t code = reader_.showBits32();
        if (!isSliceStartCode(code)) {
            st.value = DecoderStatus::kBadMotionCode;
            break;
        }
        reader_.flushBits32();
        sliceEndAddress_ = -1;
        decodeSlice(code);
        if (sizeUnproven_) {
            // Where the slices reach, against the size the header set up.
            const int row = sliceRow_;
            if (row >= fieldRows) span_.beyond = true;
            if (sliceEndAddress_ >= 0) {
                if (seq_.mpeg2 && sliceEndAddress_ / sizes_.mbWidth != row) span_.crossed = true;
                span_.lastRow = std::max(span_.lastRow, sliceEndAddress_ / sizes_.mbWidth);
                span_.lastColumn = std::max(span_.lastColumn, sliceEndAddress_ % sizes_.mbWidth);
                span_.lastAddress = std::max(span_.lastAddress, sliceEndAddress_);
            }
        }
        if (st.value > 0 && st.value < DecoderStatus::kStopLimit) st.value = 0;
        // A new size reads on past the last macroblock: slices beyond it disprove the size.
        if (sliceEndAddress_ >= mbCount - 1 && !sizeUnproven_) break;
    }
    if (trackMacroblocks_ && macroblocksDecoded_ < mbCount) concealMissing();
}

// The first frame picture after a new size: slices below the last row or
// across a row's end (MPEG-2 slices stay in their row), or slices that all
// decoded cleanly yet stop short of the bottom or the right edge, say the
// size in the header is not the pictures' size.
const char* VideoDecoder::slicesContradictSize() const {
    if (span_.beyond) return "a picture size smaller than its pictures' slices";
    if (span_.crossed) return "a picture width that splits its pictures' slice rows";
    if (span_.lastAddress < 0) return nullptr;  // nothing decoded: damage of another kind
    const bool wholeRows = seq_.mpeg2 ? macroblocksDecoded_ == (span_.lastRow + 1) * (span_.lastColumn + 1)
                                      : macroblocksDecoded_ == span_.lastAddress + 1;
    const bool short_ = span_.lastRow + 1 < sizes_.mbHeight || (seq_.mpeg2 && span_.lastColumn + 1 < sizes_.mbWidth);
    if (wholeRows && short_) return "a picture size larger than its pictures' slices";
    return nullptr;
}

// Macroblocks no slice decoded take the previous picture's (the forward
// reference): a picture with damaged slices still comes out, its lost parts
// frozen rather than left with whatever the store held before.
void VideoDecoder::concealMissing() {
    const Store& from = store_[forward_];
    const Store& to = store_[current_];
    if (&from == &to) return;
    const int cw = 16 * sizes_.chromaWidth / sizes_.codedWidth;
    const int ch = 16 * sizes_.chromaHeight / sizes_.codedHeight;
    for (int a = 0; a < static_cast<int>(macroblockDecoded_.size()); ++a) {
        if (macroblockDecoded_[static_cast<std::size_t>(a)]) continue;
        const int mx = a % sizes_.mbWidth, my = a / sizes_.mbWidth;
        auto copy = [](const std::uint8_t* src, std::uint8_t* dst, int stride, int x, int y, int w, int h) {
            for (int r = 0; r < h; ++r) {
                const std::size_t at = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(stride) +
                                       static_cast<std::size_t>(x);
                std::memcpy(dst + at, src + at, static_cast<std::size_t>(w));
            }
        };
        copy(from.plane[0], to.plane[0], sizes_.codedWidth, mx * 16, my * 16, 16, 16);
        for (int c = 1; c < 3; ++c)
            copy(from.plane[c], to.plane[c], sizes_.chromaWidth, mx * cw, my * ch, cw, ch);
    }
}

// ---------------------------------------------------------------- slices

namespace {

// macroblock_address_increment with escapes (and MPEG-1 stuffing); -1 for an
// invalid code.
int readAddressIncrement(BitReader& r, const VlcLookup& table) {
    int total = 0;
    while (r.status.value < DecoderStatus::kStopLimit) {
        const VlcLookup::Entry e = table.at(r.showBits32());
        if (e.length == 0) return -1;
        r.flushBits(e.length);
        if (e.value == kMacroblockEscape) {
            total += 33;
        } else if (e.value != kMacroblockStuffing) {
            return total + e.value;
        }
    }
    return -1;
}

}  // namespace

// Counts `count` macroblocks from `first` on as decoded in this picture
// (frame pictures only: the rest are concealed at its end).
void VideoDecoder::markDecoded(int first, int count) {
    if (!trackMacroblocks_) return;
    for (int a = first; a < first + count; ++a)
        if (!macroblockDecoded_[static_cast<std::size_t>(a)]) {
            macroblockDecoded_[static_cast<std::size_t>(a)] = 1;
            ++macroblocksDecoded_;
        }
}

void VideoDecoder::decodeSlice(std::uint32_t startCode) {
    DecoderStatus& st = reader_.status;
    const bool mpeg2 = seq_.mpeg2;
    int extension = 0;
    if (mpeg2 && seq_.vertical_size > 2800) extension = static_cast<int>(reader_.getBits(3));
    sliceRow_ = static_cast<int>(startCode & 0xFF) + extension * 128 - 1;
    const int code = static_cast<int>(reader_.getBits(5));
    quantiserScale_ = mpeg2 ? (pic_.q_scale_type ? kNonLinearQuantiserScale[code] : code * 2) : code;
    if (mpeg2) {
        if (reader_.getBits(1)) {  // intra_slice_flag: intra_slice and reserved bits, then extra information
            reader_.flushBits(8);
            while (reader_.getBits(1) && st.value < DecoderStatus::kStopLimit) reader_.flushBits(8);
        }
    } else {
        while (reader_.getBits(1) && st.value < DecoderStatus::kStopLimit) reader_.flushBits(8);
    }
    const int increment = readAddressIncrement(reader_, tables_->macroblockAddressIncrement);
    if (increment < 0) {
        st.value = DecoderStatus::kBadAddressIncrement;
        return;
    }
    const int fieldRows = pic_.picture_structure == 3 ? sizes_.mbHeight : sizes_.mbHeight / 2;
    const int mbCount = sizes_.mbWidth * fieldRows;
    int address = sliceRow_ * sizes_.mbWidth + increment - 1;
    dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
    std::memset(pmv_, 0, sizeof pmv_);
    int pending = 1;  // macroblocks up to and including the next coded one
    const int gaps = reader_.discontinuities;
    int lastHere = -1;  // the last macroblock this slice decoded
    for (;;) {
        if (address < 0 || address >= mbCount) {
            st.value = DecoderStatus::kBadAddressIncrement;
            return;
        }
        if (reader_.discontinuities != gaps) {
            // The stream jumped over unreadable data inside this slice: the
            // macroblock read across the jump is not kept, the slice ends.
            if (trackMacroblocks_ && lastHere >= 0 && macroblockDecoded_[static_cast<std::size_t>(lastHere)]) {
                macroblockDecoded_[static_cast<std::size_t>(lastHere)] = 0;
                --macroblocksDecoded_;
            }
            return;
        }
        if (pending > 1) {
            // Skipped macroblocks read no bits: the run up to the next coded
            // one (or the end of the row) is predicted in one go.
            const int run = std::min(pending - 1, sizes_.mbWidth - address % sizes_.mbWidth);
            if (!skipMacroblocks(address, run)) return;
            sliceEndAddress_ = lastHere = address + run - 1;
            markDecoded(address, run);
            if (st.value != 0) return;
            address += run;
            pending -= run;
            continue;
        }
        if (!decodeMacroblock(address)) return;
        sliceEndAddress_ = lastHere = address;
        markDecoded(address, 1);
        if (st.value != 0) return;
        ++address;
        if (reader_.showBits32() < 512) return;  // 23 zero bits: the slice ends
        pending = readAddressIncrement(reader_, tables_->macroblockAddressIncrement);
        if (pending <= 0) {
            st.value = DecoderStatus::kBadAddressIncrement;
            return;
        }
    }
}

const int* VideoDecoder::weights(int table) {
    // Rebuilt only when the quantiser scale or the matrices changed, and only
    // for the tables in use (4:2:0 never touches the chroma ones).
    if (weightsDirty_) {
        scan_ = tables_->scanToRaster[seq_.mpeg2 && pic_.alternate_scan ? 1 : 0];
        for (int& s : weightsScale_) s = -1;
        weightsDirty_ = false;
    }
    if (weightsScale_[table] != quantiserScale_) {
        const std::uint8_t* m[4] = {seq_.intraMatrix, seq_.nonIntraMatrix, seq_.chromaIntraMatrix,
                                    seq_.chromaNonIntraMatrix};
        int highest = 0;
        for (int i = 0; i < 64; ++i) {
            weights_[table][i] = quantiserScale_ * m[table][scan_[i]];
            highest = std::max(highest, weights_[table][i]);
        }
        weightsMax_[table] = highest;
        weightsScale_[table] = quantiserScale_;
    }
    return weights_[table];
}

int VideoDecoder::readMotionDelta(int fcode) {
    // The code (11 bits at most) and its residual (8) lie within the 25 bits
    // the reader holds: one look, one flush.
    const std::uint32_t next = reader_.showBits32();
    const VlcLookup::Entry e = tables_->motionCode.at(next);
    if (e.length == 0) {
        reader_.status.value = DecoderStatus::kBadMotionCode;
        return 0;
    }
    const int code = e.value;
    if (fcode <= 1 || code == 0) {
        reader_.flushBits(e.length);
        return code;
    }
    const int r = fcode - 1;
    const int residual = static_cast<int>((next << e.length) >> (32 - r));
    reader_.flushBits(e.length + r);
    const int delta = ((std::abs(code) - 1) << r) + residual + 1;
    return code < 0 ? -delta : delta;
}

void VideoDecoder::parseMotionVector(int r, int s, MacroblockMotion& m, bool fieldInFrame, bool dualPrime) {
    const bool fullPel = !seq_.mpeg2 && (s == 0 ? pic_.full_pel_forward_vector : pic_.full_pel_backward_vector);
    // f_code 1..9 are defined; anything else is read as the nearest.
    const int fx = std::clamp(pic_.f_code[s][0], 1, 9);
    const int fy = std::clamp(pic_.f_code[s][1], 1, 9);

    int pred = pmv_[r][s][0];
    if (fullPel) pred >>= 1;
    int v = wrapVector(pred + readMotionDelta(fx), fx);
    pmv_[r][s][0] = fullPel ? v * 2 : v;
    m.vector[r][s][0] = pmv_[r][s][0];
    if (dualPrime) {
        const VlcLookup::Entry e = tables_->dmvector.at(reader_.showBits32());
        reader_.flushBits(e.length);
        m.dmvector[0] = e.value;
    }

    pred = pmv_[r][s][1];
    if (fieldInFrame) pred >>= 1;
    if (fullPel) pred >>= 1;
    v = wrapVector(pred + readMotionDelta(fy), fy);
    if (fieldInFrame) {
        pmv_[r][s][1] = v * 2;
        m.vector[r][s][1] = v;
    } else {
        pmv_[r][s][1] = fullPel ? v * 2 : v;
        m.vector[r][s][1] = pmv_[r][s][1];
    }
    if (dualPrime) {
        const VlcLookup::Entry e = tables_->dmvector.at(reader_.showBits32());
        reader_.flushBits(e.length);
        m.dmvector[1] = e.value;
    }
}

void VideoDecoder::parseMotionVectors(int s, MacroblockMotion& m, int motionVectorCount, bool fieldFormat,
                                      bool dualPrime) {
    const bool frame = pic_.picture_structure == 3;
    if (motionVectorCount == 1) {
        if (fieldFormat && !dualPrime) m.fieldSelect[0][s] = static_cast<int>(reader_.getBits(1));
        parseMotionVector(0, s, m, frame && fieldFormat, dualPrime);
        pmv_[1][s][0] = pmv_[0][s][0];
        pmv_[1][s][1] = pmv_[0][s][1];
    } else {
        m.fieldSelect[0][s] = static_cast<int>(reader_.getBits(1));
        parseMotionVector(0, s, m, frame, false);
        m.fieldSelect[1][s] = static_cast<int>(reader_.getBits(1));
        parseMotionVector(1, s, m, frame, false);
    }
}

// The rest of an escaped coefficient after its 6-bit code, read through
// `take(n)`: a 6-bit run (added to i), then the signed level in 12 bits
// (MPEG-2) or in 8 or 16 bits (MPEG-1). False for the MPEG-2 levels 0 and
// -2048, which the syntax forbids.
template <bool Mpeg2, typename Take>
inline bool readEscape(Take&& take, int& i, int& level) {
    i += take(6) + 1;
    if (Mpeg2) {
        level = take(12);
        if ((level & 0x7FF) == 0) return false;
        if (level >= 2048) level -= 4096;
    } else {
        level = take(8);
        if (level == 0) level = take(8);
        else if (level == 128) level = take(8) - 256;
        else if (level > 128) level -= 256;
    }
    return true;
}

// One AC code through the reader's ordinary refills, for the stretch near
// the end of a packet: 0 to go on, 1 at the end of the block, -1 at an error.
template <bool Mpeg2, bool Intra, bool Clamp>
int VideoDecoder::decodeAcCodeSlowly(BitReader::Local& b, std::int16_t* block, const int* weights, int table,
                                     int& i) {
    BitReader& r = reader_;
    r.flush(b, 0);
    const AcCode e = tables_->acAt(table, b.show32());
    int level;
    if (e.advance() <= 64) {
        r.flush(b, e.length());
        i += e.advance();
        level = e.level();
    } else if (e.advance() == kAcEndOfBlock) {
        r.flush(b, e.length());
        return 1;
    } else if (e.advance() == kAcEscape) {
        r.flush(b, 6);
        if (!readEscape<Mpeg2>([&](int n) { return static_cast<int>(r.get(b, n)); }, i, level)) return -1;
        level = dequantisationFactor<Intra>(level);
    } else {
        return -1;
    }
    if (i > 63) return -1;
    block[scan_[i]] = dequantiseFactor<Mpeg2, Intra, true>(level, weights[i]);
    return 0;
}

// The AC coefficients after scan index i, up to the end of block, with AC
// table `table` (kAcTable...). False at a code the tables do not hold, a
// forbidden escape level or a run past the block's end. The bit buffer lives in
// registers here: where eight more payload bytes are at hand one load tops
// it up to 56 bits, enough for any two codes with their escapes (28 bits at
// most each), which are then read straight from it. A block ends with its
// end-of-block code (4 bits at most) as one of the two, so at least 26 bits
// are left for the reads after it, which expect 25 or more. Inlined into
// both callers, so that their local copy of the bit buffer never goes
// through memory.
template <bool Mpeg2, bool Intra, bool Clamp>
[[gnu::always_inline]] inline bool VideoDecoder::decodeAcCoefficients(BitReader::Local& local, std::int16_t* block,
                                                                      const int* weights, int table, int i) {
    const BitReader& r = reader_;
    const VideoVlcTables& t = *tables_;
    const AcCode* codes = t.shortCodes[table];
    const std::uint8_t* scan = scan_;
    // Plain variables, not a struct, so that they stay in registers.
    std::uint64_t cache = local.cache;
    int bits = local.bits, pos = local.pos, limit = local.limit;
    auto take = [&](int n) {
        const auto v = static_cast<int>(cache >> (64 - n));
        cache <<= n;
        bits -= n;
        return v;
    };
    // End of block, escape or a code the tables do not hold.
    auto special = [&](AcCode e) -> int {
        if (e.advance() == kAcEndOfBlock) {
            take(e.length());
            return 1;
        }
        if (e.advance() != kAcEscape) return -1;
        take(6);
        int level;
        if (!readEscape<Mpeg2>(take, i, level) || i > 63) return -1;
        block[scan[i]] = dequantise<Mpeg2, Intra, true>(level, weights[i]);
        return 0;
    };
    // One code: 0 to go on, 1 at the end of the block, -1 at an error.
    auto step = [&]() -> int {
        AcCode e = codes[cache >> (64 - VideoVlcTables::kShortBits)];
        // The markers' steps (65 and up) take i past 63 as a run past the
        // block's end does: one test finds both.
        i += e.advance();
        if (i > 63) [[unlikely]] {
            i -= e.advance();
            if (e.advance() <= 64) return -1;
            if (e.advance() == kAcLongCode) e = t.longAt(table, static_cast<std::uint32_t>(cache >> 32));
            if (e.advance() > 64) return special(e);
            i += e.advance();
            if (i > 63) return -1;
        }
        // The word's low six bits are the length (at most 17 here).
        cache <<= e.word & 63;
        bits -= e.length();
        block[scan[i]] = dequantiseFactor<Mpeg2, Intra, Clamp>(e.level(), weights[i]);
        return 0;
    };
    int s;
    for (;;) {
        if (pos + 8 <= limit) [[likely]] {
            // Bits loaded beyond the count are the stream's own next bits,
            // so the next load ORs the same values over them.
            cache |= r.load8(pos) >> bits;
            pos += (63 - bits) >> 3;
            bits |= 56;
            if ((s = step()) || (s = step())) break;
        } else {
            BitReader::Local l{cache, bits, pos, limit};
            int j = i;
            s = decodeAcCodeSlowly<Mpeg2, Intra, Clamp>(l, block, weights, table, j);
            cache = l.cache;
            bits = l.bits;
            pos = l.pos;
            limit = l.limit;
            i = j;
            if (s) break;
        }
    }
    local = BitReader::Local{cache, bits, pos, limit};
    return s > 0;
}

// Whether a table code's level times a weight of `table` can pass the
// 16-bit range after dequantisation: only with extreme weights.
bool VideoDecoder::weightsNeedClamp(int table) const {
    return weightsMax_[table] >= (table & 1 ? kUnclampedNonIntraWeight : kUnclampedIntraWeight);
}

void VideoDecoder::decodeIntraBlock(std::int16_t* block, int component, int table) {
    const int* w = weights(table);
    if (!seq_.mpeg2) decodeIntraCoefficients<false, true>(block, component, w);
    else if (weightsNeedClamp(table)) decodeIntraCoefficients<true, true>(block, component, w);
    else decodeIntraCoefficients<true, false>(block, component, w);
}

template <bool Mpeg2, bool Clamp>
void VideoDecoder::decodeIntraCoefficients(std::int16_t* block, int component, const int* weights) {
    BitReader& r = reader_;
    const VideoVlcTables& t = *tables_;
    BitReader::Local b = r.local();
    const VlcLookup& dcTable = component == 0 ? t.dcSizeLuminance : t.dcSizeChrominance;
    const VlcLookup::Entry dc = dcTable.at(b.show32());
    if (dc.length == 0) {
        r.status.value = DecoderStatus::kBadCoefficient;
        return;
    }
    // The size code and the differential take 21 bits at most, fewer than
    // the 25 a local copy starts with.
    b.cache <<= dc.length;
    b.bits -= dc.length;
    int diff = 0;
    if (dc.value) {
        diff = static_cast<int>(b.cache >> (64 - dc.value));
        b.cache <<= dc.value;
        b.bits -= dc.value;
        if (diff < (1 << (dc.value - 1))) diff -= (1 << dc.value) - 1;
    }
    dcPredictor_[component] += diff;
    const int shift = Mpeg2 ? 3 - pic_.intra_dc_precision : 3;
    block[0] = saturate16(dcPredictor_[component] * (1 << shift));
    const int table = Mpeg2 && pic_.intra_vlc_format ? kAcTableOne : kAcTableZero;
    const bool ok = decodeAcCoefficients<Mpeg2, true, Clamp>(b, block, weights, table, 0);
    r.restore(b);
    if (!ok && r.status.value < DecoderStatus::kStopLimit) r.status.value = DecoderStatus::kBadCoefficient;
}

void VideoDecoder::decodeNonIntraBlock(std::int16_t* block, int table) {
    const int* w = weights(table);
    if (!seq_.mpeg2) decodeNonIntraCoefficients<false, true>(block, w);
    else if (weightsNeedClamp(table)) decodeNonIntraCoefficients<true, true>(block, w);
    else decodeNonIntraCoefficients<true, false>(block, w);
}

template <bool Mpeg2, bool Clamp>
void VideoDecoder::decodeNonIntraCoefficients(std::int16_t* block, const int* weights) {
    BitReader& r = reader_;
    BitReader::Local b = r.local();
    int i = -1;
    const std::uint32_t w = b.show32();
    if (w >> 31) {  // "1 s" as the first coefficient: run 0, level 1
        i = 0;
        block[scan_[0]] = dequantise<Mpeg2, false, Clamp>((w >> 30) & 1 ? -1 : 1, weights[0]);
        b.cache <<= 2;
        b.bits -= 2;
    }
    const bool ok = decodeAcCoefficients<Mpeg2, false, Clamp>(b, block, weights, kAcTableNonIntra, i);
    r.restore(b);
    if (!ok && r.status.value < DecoderStatus::kStopLimit) r.status.value = DecoderStatus::kBadCoefficient;
}

// `run` skipped macroblocks from `address` on, all in one row: P pictures
// predict them from the forward reference without motion, B pictures with
// the vectors and directions of the macroblock before them.
bool VideoDecoder::skipMacroblocks(int address, int run) {
    const int type = pic_.picture_coding_type;
    const bool frame = pic_.picture_structure == 3;
    const int parity = pic_.picture_structure == 2 ? 1 : 0;
    dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
    MacroblockMotion m;
    if (type == 2) {
        std::memset(pmv_, 0, sizeof pmv_);
        m.flags = MB_MOTION_FORWARD;
    } else if (type == 3) {
        m.flags = lastMotion_.flags & (MB_MOTION_FORWARD | MB_MOTION_BACKWARD);
        for (int s = 0; s < 2; ++s) {
            m.vector[0][s][0] = pmv_[0][s][0];
            m.vector[0][s][1] = pmv_[0][s][1];
        }
    } else {
        reader_.status.value = DecoderStatus::kBadAddressIncrement;  // I pictures skip nothing
        return false;
    }
    // Frame prediction in frame pictures, same-parity field prediction in field pictures.
    m.motionType = frame ? 2 : 1;
    m.fieldSelect[0][0] = m.fieldSelect[0][1] = parity;
    if (m.flags) {
        const int x = (address % sizes_.mbWidth) * 16;
        const int y = (address / sizes_.mbWidth) * 16;
        for (int k = 0; k < run; ++k) predictMacroblock(x + 16 * k, y, m);
    }
    return true;
}

bool VideoDecoder::decodeMacroblock(int address) {
    BitReader& r = reader_;
    DecoderStatus& st = r.status;
    const VideoVlcTables& t = *tables_;
    const int type = pic_.picture_coding_type;
    const bool frame = pic_.picture_structure == 3;
    const int parity = pic_.picture_structure == 2 ? 1 : 0;
    const int x = (address % sizes_.mbWidth) * 16;
    const int y = (address / sizes_.mbWidth) * 16;
    const int count = sizes_.blockCount;
    std::int16_t* blocks = blocks_;

    const VlcLookup::Entry te = t.macroblockType[type - 1].at(r.showBits32());
    if (te.length == 0) {
        st.value = DecoderStatus::kBadMacroblockType;
        return false;
    }
    r.flushBits(te.length);
    const int flags = te.value;
    const bool intra = flags & MB_INTRA;
    const bool concealment = intra && pic_.concealment_motion_vectors && seq_.mpeg2;
    MacroblockMotion m;
    m.flags = flags & (MB_MOTION_FORWARD | MB_MOTION_BACKWARD);
    if (m.flags) {
        if (frame) m.motionType = pic_.frame_pred_frame_dct ? 2 : static_cast<int>(r.getBits(2));
        else m.motionType = static_cast<int>(r.getBits(2));
        if (m.motionType == 0 || (m.motionType == 3 && (type != 2 || (m.flags & MB_MOTION_BACKWARD)))) {
            st.value = DecoderStatus::kBadMotionType;
            return false;
        }
    } else if (concealment) {
        m.motionType = frame ? 2 : 1;
    }
    const bool fieldDct = frame && !pic_.frame_pred_frame_dct && (flags & (MB_INTRA | MB_PATTERN)) && r.getBits(1);
    if (flags & MB_QUANT) {
        const int code = static_cast<int>(r.getBits(5));
        quantiserScale_ = seq_.mpeg2 ? (pic_.q_scale_type ? kNonLinearQuantiserScale[code] : code * 2) : code;
    }
    if (m.flags || concealment) {
        int vectorCount = 1;
        bool fieldFormat = !frame;
        const bool dualPrime = m.motionType == 3;
        if (frame) {
            if (m.motionType == 1) vectorCount = 2;
            fieldFormat = m.motionType != 2;
        } else if (m.motionType == 2) {
            vectorCount = 2;
        }
        if ((flags & MB_MOTION_FORWARD) || concealment) parseMotionVectors(0, m, vectorCount, fieldFormat, dualPrime);
        if (flags & MB_MOTION_BACKWARD) parseMotionVectors(1, m, vectorCount, fieldFormat, dualPrime);
        if (concealment) r.flushBits(1);
        if (st.value != 0) return false;
    }

    int cbp = 0;
    if (intra) {
        cbp = (1 << count) - 1;
    } else if (flags & MB_PATTERN) {
        const VlcLookup::Entry ce = t.codedBlockPattern.at(r.showBits32());
        if (ce.length == 0) {
            st.value = DecoderStatus::kBadCodedBlockPattern;
            return false;
        }
        r.flushBits(ce.length);
        cbp = ce.value;
        if (count == 8) cbp = (cbp << 2) | static_cast<int>(r.getBits(2));
        else if (count == 12) cbp = (cbp << 6) | static_cast<int>(r.getBits(6));
    }

    if (intra) {
        if (!concealment) std::memset(pmv_, 0, sizeof pmv_);
    } else {
        dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
        if (type == 2 && !(flags & MB_MOTION_FORWARD)) {
            // P macroblock without a vector: zero forward motion, predictors reset.
            std::memset(pmv_, 0, sizeof pmv_);
            m = MacroblockMotion{};
            m.flags = MB_MOTION_FORWARD;
            m.motionType = frame ? 2 : 1;
            m.fieldSelect[0][0] = parity;
        }
    }

    // The coded blocks as a mask in block order (bit b: block b).
    const bool separateChroma = seq_.chroma_format != 1;
    const unsigned coded = reverseBits(static_cast<unsigned>(cbp), count);
    for (unsigned left = coded; left; left &= left - 1) {
        const int b = std::countr_zero(left);
        const bool chroma = b >= 4;
        const int table = (intra ? 0 : 1) + (chroma && separateChroma ? 2 : 0);
        if (intra) decodeIntraBlock(blocks + b * 64, chroma ? 1 + (b & 1) : 0, table);
        else decodeNonIntraBlock(blocks + b * 64, table);
        if (st.value != 0) {
            std::memset(blocks, 0, static_cast<std::size_t>(count) * 64 * sizeof(std::int16_t));
            return false;
        }
    }

    if (!intra) {
        predictMacroblock(x, y, m);
        lastMotion_ = m;
    }
    // Transformed only now: right after the coefficient stores the
    // transform's row loads would wait for them to drain.
    if (!coded) return true;
    const BlockTarget target = blockTarget(x, y);
    if (transformStore_.add) {
        transformBlocks(transformStore_, target, blocks, count, seq_.chroma_format, fieldDct, !intra, coded);
        return true;
    }
    for (unsigned left = coded; left; left &= left - 1) inverseDct(blocks + std::countr_zero(left) * 64);
    addBlocks(blockKernels_, target, blocks, count, seq_.chroma_format, fieldDct, !intra, coded);
    for (unsigned left = coded; left; left &= left - 1) clearBlock(blocks + std::countr_zero(left) * 64);
    return true;
}

// ---------------------------------------------------------------- motion compensation

const VideoDecoder::Store& VideoDecoder::referenceFor(int s, int fieldSelect) const {
    // The second field of a P frame reads its opposite-parity field from the
    // first field of the same frame.
    if (s == 0 && pic_.picture_coding_type == 2 && secondField_ && pic_.picture_structure != 3 &&
        fieldSelect != (pic_.picture_structure == 2 ? 1 : 0))
        return store_[current_];
    return store_[s == 0 ? forward_ : backward_];
}

// Plane `plane` alone, or (planes 2) both chroma planes, which share every
// offset: the kernel is chosen and the vector clamped once for them.
void VideoDecoder::predictComponent(int plane, int planes, const Store& ref, int refField, int dstField, int x, int y,
                                    int mvx, int mvy, int rows, bool average) {
    const int width = plane == 0 || seq_.chroma_format == 3 ? 16 : 8;
    const int planeW = plane == 0 ? sizes_.codedWidth : sizes_.chromaWidth;
    const int planeH = plane == 0 ? sizes_.codedHeight : sizes_.chromaHeight;
    const bool field = refField >= 0;
    const std::ptrdiff_t stride = field ? 2 * planeW : planeW;
    const int lines = field ? planeH / 2 : planeH;
    const int hx = mvx & 1, hy = mvy & 1;
    // Vectors that point outside the picture (not allowed, but met in broken
    // streams) read the nearest block inside it.
    const int ix = std::max(0, std::min(x + (mvx >> 1), planeW - width - hx));
    const int iy = std::max(0, std::min(y + (mvy >> 1), lines - rows - hy));
    const std::ptrdiff_t from = (field ? refField * planeW : 0) + iy * stride + ix;
    const std::ptrdiff_t to = (field ? dstField * planeW : 0) + y * stride + x;
    const Store& dst = store_[current_];
    if (planes == 2 && width == 8) {
        predict_.pair[average ? 1 : 0][hx | (hy << 1)](dst.plane[1] + to, ref.plane[1] + from, dst.plane[2] + to,
                                                      ref.plane[2] + from, stride, rows);
        return;
    }
    const PredictFn fn = predict_.fn[average ? 1 : 0][width == 16 ? 1 : 0][hx | (hy << 1)];
    for (int p = plane; p < plane + planes; ++p) fn(dst.plane[p] + to, ref.plane[p] + from, stride, rows);
}

void VideoDecoder::predictAll(const Store& ref, int refField, int dstField, int x, int y, int mvx, int mvy, int rows,
                              bool average) {
    predictComponent(0, 1, ref, refField, dstField, x, y, mvx, mvy, rows, average);
    int cx = x, cy = y, cmx = mvx, cmy = mvy, crows = rows;
    if (seq_.chroma_format != 3) {
        cx = x / 2;
        cmx = mvx / 2;  // truncation toward zero
    }
    if (seq_.chroma_format == 1) {
        cy = y / 2;
        cmy = mvy / 2;
        crows = rows / 2;
    }
    predictComponent(1, 2, ref, refField, dstField, cx, cy, cmx, cmy, crows, average);
}

// Frame prediction of a 4:2:0 macroblock in a frame picture, by far the
// commonest case, without the general path's per-plane setup. Same reads
// and clamps as predictAll.
void VideoDecoder::predictFrame420(const Store& ref, int x, int y, int mvx, int mvy, bool average) {
    const int W = sizes_.codedWidth, CW = sizes_.chromaWidth;
    const Store& dst = store_[current_];
    const auto& fns = predict_.fn[average ? 1 : 0];
    int hx = mvx & 1, hy = mvy & 1;
    int ix = std::max(0, std::min(x + (mvx >> 1), W - 16 - hx));
    int iy = std::max(0, std::min(y + (mvy >> 1), sizes_.codedHeight - 16 - hy));
    std::uint8_t* to = dst.plane[0] + y * W + x;
    const std::uint8_t* from = ref.plane[0] + iy * W + ix;
    if ((hx | hy | average) == 0) {
        // Whole-sample copies (skipped and still macroblocks) are the most
        // frequent prediction: sixteen plain row copies, no call.
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r) std::memcpy(to + r * W, from + r * W, 16);
    } else {
        fns[1][hx | (hy << 1)](to, from, W, 16);
    }
    const int cmx = mvx / 2, cmy = mvy / 2;  // truncation toward zero
    const int cx = x / 2, cy = y / 2;
    hx = cmx & 1;
    hy = cmy & 1;
    ix = std::max(0, std::min(cx + (cmx >> 1), CW - 8 - hx));
    iy = std::max(0, std::min(cy + (cmy >> 1), sizes_.chromaHeight - 8 - hy));
    const std::ptrdiff_t cto = cy * CW + cx, cfrom = iy * CW + ix;
    if ((hx | hy | average) == 0) {
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            std::memcpy(dst.plane[1] + cto + r * CW, ref.plane[1] + cfrom + r * CW, 8);
            std::memcpy(dst.plane[2] + cto + r * CW, ref.plane[2] + cfrom + r * CW, 8);
        }
    } else {
        predict_.pair[average ? 1 : 0][hx | (hy << 1)](dst.plane[1] + cto, ref.plane[1] + cfrom, dst.plane[2] + cto,
                                                      ref.plane[2] + cfrom, CW, 8);
    }
}

void VideoDecoder::predictMacroblock(int x, int y, const MacroblockMotion& m) {
    const bool frame = pic_.picture_structure == 3;
    if (frame && m.motionType == 2 && seq_.chroma_format == 1) {
        if (m.flags & MB_MOTION_FORWARD)
            predictFrame420(store_[forward_], x, y, m.vector[0][0][0], m.vector[0][0][1], false);
        if (m.flags & MB_MOTION_BACKWARD)
            predictFrame420(store_[backward_], x, y, m.vector[0][1][0], m.vector[0][1][1],
                            (m.flags & MB_MOTION_FORWARD) != 0);
        return;
    }
    const int parity = pic_.picture_structure == 2 ? 1 : 0;
    for (int s = 0; s < 2; ++s) {
        if (!(m.flags & (s == 0 ? MB_MOTION_FORWARD : MB_MOTION_BACKWARD))) continue;
        const bool average = s == 1 && (m.flags & MB_MOTION_FORWARD);
        const Store& ref = store_[s == 0 ? forward_ : backward_];
        const int* v0 = m.vector[0][s];
        const int* v1 = m.vector[1][s];
        if (frame) {
            switch (m.motionType) {
            case 2:
                predictAll(ref, -1, -1, x, y, v0[0], v0[1], 16, average);
                break;
            case 1:
                predictAll(ref, m.fieldSelect[0][s], 0, x, y / 2, v0[0], v0[1], 8, average);
                predictAll(ref, m.fieldSelect[1][s], 1, x, y / 2, v1[0], v1[1], 8, average);
                break;
            case 3: {
                const int mTop = pic_.top_field_first ? 1 : 3;
                const int mBottom = pic_.top_field_first ? 3 : 1;
                const DualPrimeVector top = dualPrimeVector(v0[0], v0[1], m.dmvector[0], m.dmvector[1], mTop, -1);
                const DualPrimeVector bottom =
                    dualPrimeVector(v0[0], v0[1], m.dmvector[0], m.dmvector[1], mBottom, 1);
                predictAll(ref, 0, 0, x, y / 2, v0[0], v0[1], 8, false);
                predictAll(ref, 1, 0, x, y / 2, top.x, top.y, 8, true);
                predictAll(ref, 1, 1, x, y / 2, v0[0], v0[1], 8, false);
                predictAll(ref, 0, 1, x, y / 2, bottom.x, bottom.y, 8, true);
                break;
            }
            default:
                reader_.status.value = DecoderStatus::kBadMotionType;
                return;
            }
        } else {
            switch (m.motionType) {
            case 1:
                predictAll(referenceFor(s, m.fieldSelect[0][s]), m.fieldSelect[0][s], parity, x, y, v0[0], v0[1], 16,
                           average);
                break;
            case 2:
                predictAll(referenceFor(s, m.fieldSelect[0][s]), m.fieldSelect[0][s], parity, x, y, v0[0], v0[1], 8,
                           average);
                predictAll(referenceFor(s, m.fieldSelect[1][s]), m.fieldSelect[1][s], parity, x, y + 8, v1[0], v1[1],
                           8, average);
                break;
            case 3: {
                const DualPrimeVector other =
                    dualPrimeVector(v0[0], v0[1], m.dmvector[0], m.dmvector[1], 1, parity == 0 ? -1 : 1);
                predictAll(referenceFor(0, parity), parity, parity, x, y, v0[0], v0[1], 16, false);
                predictAll(referenceFor(0, 1 - parity), 1 - parity, parity, x, y, other.x, other.y, 16, true);
                break;
            }
            default:
                reader_.status.value = DecoderStatus::kBadMotionType;
                return;
            }
        }
    }
}

BlockTarget VideoDecoder::blockTarget(int x, int y) const {
    const Store& s = store_[current_];
    const bool field = pic_.picture_structure != 3;
    const int parity = pic_.picture_structure == 2 ? 1 : 0;
    const int W = sizes_.codedWidth, CW = sizes_.chromaWidth;
    const int cx = seq_.chroma_format == 3 ? x : x / 2;
    const int cy = seq_.chroma_format == 1 ? y / 2 : y;
    BlockTarget t;
    t.yStride = field ? 2 * W : W;
    t.cStride = field ? 2 * CW : CW;
    t.y = s.plane[0] + (field ? parity * W : 0) + static_cast<std::ptrdiff_t>(y) * t.yStride + x;
    t.u = s.plane[1] + (field ? parity * CW : 0) + static_cast<std::ptrdiff_t>(cy) * t.cStride + cx;
    t.v = s.plane[2] + (field ? parity * CW : 0) + static_cast<std::ptrdiff_t>(cy) * t.cStride + cx;
    return t;
}

}  // namespace qorva
