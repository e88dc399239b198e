#pragma once
// MPEG-1 / MPEG-2 video decoding: the sequence, GOP, picture and extension
// headers, slices and macroblocks of I, P and B pictures in frame and field
// pictures, the three frame stores, and the emission of every finished
// picture in display order with its frame number.
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/decoder_mode.h"
#include "mpegvideo/block_store.h"
#include "mpegvideo/headers.h"
#include "mpegvideo/idct.h"
#include "mpegvideo/motion_comp.h"

namespace qorva {

struct VideoVlcTables;

// Sizes derived by initSequence.
struct SequenceSizes {
    int mbWidth = 0, mbHeight = 0;
    int codedWidth = 0, codedHeight = 0;
    int chromaWidth = 0, chromaHeight = 0;
    int blockCount = 6;
};

// What a picture carries to the display: temporal_reference,
// progressive_frame, and top_field_first * 2 + repeat_first_field.
struct DisplayProperties {
    int temporal_reference = 0;
    int group = 0;  // the I pictures met up to the picture (VideoDecoder::pictureGroup)
    int progressive_frame = 1;
    int fieldFlags = 0;
    int decodeIndex = 0;  // the decoded-frame counter when the picture was decoded
    std::int64_t stamp = -1;  // the picture's own time stamp (ms), when the caller gave one
};

// One picture leaving the decoder: planes with stride = width.
struct DecodedFrame {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int width = 0, height = 0;
    int chromaWidth = 0, chromaHeight = 0;
    int chroma_format = 1;
    int frameNumber = 0;
    DisplayProperties properties;
    // Set for a picture no later one predicts from (a B frame picture): the sink
    // may take its planes, writing in their place three planes of the same
    // sizes from alignedAlloc, which the decoder then owns and decodes the
    // next such picture into. Null otherwise.
    std::uint8_t** exchange = nullptr;
};

// Receives the pictures in display order (the frame store routine).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void storeFrame(const DecodedFrame& frame) = 0;
    // A sequence header was refused as damage (`why` says what is wrong with
    // it): the pictures after it are passed over up to the next valid one.
    virtual void sequenceRefused(const char* /*why*/) {}
    // The next valid sequence header after a refused one; `pictures` were passed over.
    virtual void sequenceResumed(int /*pictures*/) {}
};

// What makes a sequence header (with its extension) impossible, or null: a
// forbidden or reserved frame rate or chroma code, a size of 0 or beyond
// 4096; and against the header taken before it (`accepted`, null for the
// first), a change to a forbidden aspect code, of size beyond the stated
// level or of chroma format beyond the stated profile.
const char* sequenceFault(const SequenceHeader& s, const SequenceHeader* accepted);

// Motion of one macroblock, in half samples; vectors of field prediction are
// in field lines.
struct MacroblockMotion {
    int flags = 0;       // MB_MOTION_FORWARD / MB_MOTION_BACKWARD
    int motionType = 2;  // frame pictures: 1 field, 2 frame, 3 dual prime; field pictures: 1 field, 2 16x8, 3 dual prime
    int vector[2][2][2] = {};  // [r][s][t]
    int fieldSelect[2][2] = {};  // motion_vertical_field_select[r][s]
    int dmvector[2] = {};
};

class VideoDecoder {
public:
    explicit VideoDecoder(BitReader& reader);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Chooses the inverse DCT and the prediction family for an iDCT setting
    // (0..4). Returns false for 3, which has no transform here (the caller
    // shows message 64).
    bool selectKernels(int iDCT, std::uint32_t cpuFlags);
    void setSink(FrameSink* sink) { sink_ = sink; }
    // Audio only parses pictures without decoding them.
    void setMode(DecoderMode mode) { mode_ = mode; }

    // The picture-header search: 1 when a picture header has been parsed,
    // 0 on failure (status 100 unless the input ended).
    int getHeader();
    // Decodes the picture whose header was just parsed; emits the picture
    // due for display, if any.
    void decodePicture();
    // Parses a sequence header whose start code has been consumed, with its
    // extensions.
    void parseSequenceHeader();
    // Derives the sizes and allocates the frame stores; 1 on success.
    int initSequence();
    bool initialised() const { return store_[0].plane[0] != nullptr; }
    // Open and seek: the decoded-frame counter restarts at 0.
    void resetCounters();
    // At the end of the input: emits the newest reference picture, which is
    // otherwise held back for B pictures that will not come. Once per end.
    void flushReference();

    const SequenceHeader& sequence() const { return seq_; }
    const PictureHeader& picture() const { return pic_; }
    const GopHeader& gop() const { return gop_; }
    const SequenceSizes& sizes() const { return sizes_; }
    int decodedFrames() const { return decodedFrames_; }
    // The time stamp of the picture whose header was read last, carried to
    // where it is emitted; -1 for none.
    void setPictureStamp(std::int64_t ms) { stamp_ = ms; }
    // The I pictures met so far, counted as their headers are read: the
    // pictures up to the next I picture in coding order (an open GOP's
    // leading B pictures with them) share the number of the I picture before.
    int pictureGroup() const { return pictureGroup_; }
    // Data was lost (unreadable sectors) in the picture group being decoded:
    // for it and the next group, a reference that a lost picture kept back
    // leaves in its place (decodePicture). Streams without lost data are
    // never reordered, whatever their temporal references say.
    void noteDataLost() { lossGroup_ = pictureGroup_; }
    // A refused sequence header: pictures are passed over until a valid one.
    bool skippingDamage() const { return refused_; }
    DecoderStatus& status() { return reader_.status; }

    // Motion compensation of one non-intra macroblock at luma position (x, y)
    // of the current picture (field lines in field pictures).
    void predictMacroblock(int x, int y, const MacroblockMotion& m);
    void inverseDct(std::int16_t* block) { idct_(block); }
    // Where the blocks of the macroblock at (x, y) of the current picture go.
    BlockTarget blockTarget(int x, int y) const;

private:
    struct Store {
        std::uint8_t* plane[3] = {};
    };

    void parseExtensionsAndUserData();
    void parseSequenceExtension();
    void parseSequenceDisplayExtension();
    void parseQuantMatrixExtension();
    void parsePictureCodingExtension();
    void parseGopHeader();
    void parsePictureHeader();
    void loadMatrix(std::uint8_t* matrix);
    void freeStores();
    void emit(int store, const DisplayProperties& props, bool released = false);
    void refuseSequence(const char* why, int lost);  // `lost`: pictures already lost to it
    const char* slicesContradictSize() const;

    void decodeSlices();
    void concealMissing();
    void decodeSlice(std::uint32_t startCode);
    bool decodeMacroblock(int address);
    bool skipMacroblocks(int address, int run);
    void markDecoded(int first, int count);
    int readMotionDelta(int fcode);
    void parseMotionVectors(int s, MacroblockMotion& m, int motionVectorCount, bool fieldFormat, bool dualPrime);
    void parseMotionVector(int r, int s, MacroblockMotion& m, bool fieldInFrame, bool dualPrime);
    void decodeIntraBlock(std::int16_t* block, int component, int table);
    template <bool Mpeg2, bool Clamp>
    void decodeIntraCoefficients(std::int16_t* block, int component, const int* weights);
    void decodeNonIntraBlock(std::int16_t* block, int table);
    template <bool Mpeg2, bool Clamp>
    void decodeNonIntraCoefficients(std::int16_t* block, const int* weights);
    template <bool Mpeg2, bool Intra, bool Clamp>
    bool decodeAcCoefficients(BitReader::Local& b, std::int16_t* block, const int* weights, int table, int i);
    template <bool Mpeg2, bool Intra, bool Clamp>
    int decodeAcCodeSlowly(BitReader::Local& b, std::int16_t* block, const int* weights, int table, int& i);
    bool weightsNeedClamp(int table) const;
    const int* weights(int table);
    void predictComponent(int plane, int planes, const Store& ref, int refField, int dstField, int x, int y, int mvx,
                          int mvy, int rows, bool average);
    void predictFrame420(const Store& ref, int x, int y, int mvx, int mvy, bool average);
    void predictAll(const Store& ref, int refField, int dstField, int x, int y, int mvx, int mvy, int rows,
                    bool average);
    const Store& referenceFor(int s, int fieldSelect) const;

    BitReader& reader_;
    FrameSink* sink_ = nullptr;
    DecoderMode mode_ = DecoderMode::VideoAndAudio;
    std::unique_ptr<VideoVlcTables> tables_;
    IdctFn idct_ = idctReference;
    PredictionKernels predict_{};
    BlockKernels blockKernels_{};
    TransformStoreKernels transformStore_{};  // set for the fixed-point transform

    SequenceHeader seq_;
    GopHeader gop_;
    PictureHeader pic_;
    SequenceSizes sizes_;
    bool sequenceSeen_ = false;
    bool sequenceAccepted_ = false;  // a header passed sequenceFault
    bool refused_ = false;           // passing pictures over up to a valid header
    int picturesPassed_ = 0;
    // Set by initSequence: the first frame picture must fill the new size
    // with its slices, or the header that set it was damage.
    bool sizeUnproven_ = false;
    struct SliceSpan {
        bool beyond = false;   // a slice starts below the last row
        bool crossed = false;  // an MPEG-2 slice runs past the end of its row
        int lastRow = -1, lastColumn = -1, lastAddress = -1;
    } span_;

    Store store_[3];
    int forward_ = 0, backward_ = 1, auxiliary_ = 2;  // indices into store_
    int current_ = 1;
    DisplayProperties currentReference_, previousReference_;
    int decodedFrames_ = 0;
    int pictureGroup_ = 0;
    std::int64_t stamp_ = -1;
    // Pictures emitted ahead of the decoded-frame counter: a reference shown
    // before its time (a B picture after it came while the next reference
    // was lost) until the next reference, whose emission it took.
    int emittedAhead_ = 0;
    DisplayProperties lastEmitted_{0, -1};  // group -1: none since the last reset
    int lossGroup_ = -1;                    // noteDataLost; -1: none since the last reset
    bool afterLoss(int group) const { return lossGroup_ >= 0 && (group == lossGroup_ || group == lossGroup_ + 1); }
    bool secondField_ = false;
    bool skipNextReferenceEmit_ = false;
    int sliceEndAddress_ = -1;  // address of the last macroblock of the last slice
    int sliceRow_ = 0;          // the macroblock row the last slice started in
    bool trackMacroblocks_ = false;              // frame pictures: which macroblocks the slices decoded
    std::vector<std::uint8_t> macroblockDecoded_;  // per macroblock address of the current picture
    int macroblocksDecoded_ = 0;

    // Slice and macroblock state.
    int quantiserScale_ = 0;
    int dcPredictor_[3] = {};
    int pmv_[2][2][2] = {};  // PMV[r][s][t]
    MacroblockMotion lastMotion_;  // of the previous macroblock, for skipped B macroblocks
    // Quantiser scale x matrix weight per scan position, for intra,
    // non-intra, chroma intra, chroma non-intra; scan_ gives each scan
    // position's place in the block.
    int weights_[4][64] = {};
    const std::uint8_t* scan_ = nullptr;
    int weightsScale_[4] = {-1, -1, -1, -1};
    int weightsMax_[4] = {};
    bool weightsDirty_ = true;
    std::int16_t* blocks_ = nullptr;  // 12 blocks of 64, each on a 64-byte boundary
    void* blockMemory_ = nullptr;
};

}  // namespace qorva
