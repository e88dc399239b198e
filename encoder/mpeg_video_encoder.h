#pragma once
// The MPEG-1 (VCD) / MPEG-2 Main Profile at Main Level (SVCD) video encoder:
// fixed GOP structure (N = 15, M = 3), frame pictures, frame prediction with
// half-sample accuracy. One picture per encodePicture call, in coding order;
// its source frame comes from the FrameRing, its bytes go into the video
// BitstreamBuffer, and the finished picture is announced to the UnitSink with
// its size and time stamps.
#include <cstdint>
#include <vector>

#include "encoder/block_coder.h"
#include "encoder/encoder_data.h"
#include "encoder/motion_estimation.h"
#include "encoder/rate_control.h"
#include "encoder/row_pool.h"
#include "mpegvideo/motion_comp.h"
#include "stream/encoder_params.h"

namespace qorva {

class BitstreamBuffer;
struct FrameRing;
class UnitSink;

class MpegVideoEncoder {
public:
    // Opens a new sequence on the session's records: `out` is opened here and
    // receives the stream (its first sequence header at once), `ring` is
    // allocated for frames of `sourceChroma` (1 4:2:0, 3 4:4:4), coded units
    // are announced to `sink`. 1 on success, 0 after the message.
    int open(const EncoderParams& params, BitstreamBuffer& out, FrameRing& ring, UnitSink& sink, int sourceChroma = 1);
    // The parameters are read until close: a temporary would die first.
    int open(const EncoderParams&& params, BitstreamBuffer& out, FrameRing& ring, UnitSink& sink,
             int sourceChroma = 1) = delete;
    // Codes the next picture in coding order. 1 on success; 0 after the
    // message, with the encoder closed.
    int encodePicture();
    // Codes the frames still waiting in the FrameRing (fewer than M, after
    // the last complete group) as a short last group: the newest of them
    // becomes its anchor and the others its B pictures, so the sequence
    // holds every frame stored. 1 on success (also when none wait); 0 after
    // the message, with the encoder closed.
    int encodeRemaining();
    // Writes the sequence end code and releases the stores.
    void close();
    bool isOpen() const { return open_; }

    // Whether 3:2 pulldown can be coded for these parameters: it needs the
    // repeat_first_field flag of MPEG-2 and 23.976 fps material.
    static bool pulldownPossible(const EncoderParams& params) {
        return params.mpeg2() && params.frame_rate_code == 1;
    }

    // The last coded picture, for tests and tools: its reconstruction (what a
    // decoder shows; a B picture's is made here, on demand, as nothing in
    // the stream refers to it), the source it was coded from, its display
    // number, picture_coding_type, temporal_reference and pulldown flags.
    const PlaneSet& reconstruction();
    const PlaneSet& source() const { return *lastSource_; }
    int displayNumber() const { return f_; }
    int pictureType() const { return picture_coding_type; }
    int temporalReference() const { return temporal_reference; }
    int codingIndex() const { return i_; }
    bool pulldown() const { return pulldown_; }
    int vbvOverflows() const { return rc_.overflows(); }
    int vbvUnderflows() const { return rc_.underflows(); }
    int mbWidth() const { return mb_width; }
    int mbHeight() const { return mb_height; }
    int threads() const { return pool_.threads(); }

private:

    bool allocateStores(BitstreamBuffer& out, FrameRing& ring);
    void setMatrices(int quantMat);
    void startKernelsAndRate(const EncoderParams& params);    struct Store {
        std::vector<std::uint8_t> data;
        PlaneSet planes;
    };

    bool allocateStore(Store& s, const char* failure);
    void releaseAll();
    int fail(int displayNumber);

    void writeSequenceHeader();
    void writeGopHeader(int f0, bool closed);
    void writePictureHeaders(int vbvDelay);
    void fetchSource(int f, const PlaneSet& dst);
    // Motion search and decisions, activity, prediction and transform of one
    // macroblock row.
    void prepareRow(const MotionPictures& pics, int row);
    void reconstructRow(int row);
    void predictMacroblock(int x, int y, const MacroblockInfo& mb);
    bool codePicture();
    bool codeMacroblock(MacroblockInfo& mb, int k, int& increment, int& previousType);
    void writeAddressIncrement(int increment);
    void writeMotionVector(int dir, const int mv[2]);
    void writeMotionComponent(int delta, int f_code);

    const EncoderParams* p_ = nullptr;
    BitstreamBuffer* out_ = nullptr;
    FrameRing* ring_ = nullptr;
    UnitSink* sink_ = nullptr;
    bool open_ = false;
    bool reconstructionPending_ = false;  // the last picture was a B picture, not reconstructed
    bool mpeg2_ = false;
    bool pulldown_ = false;
    int sourceChroma_ = 1;

    int mb_width = 0, mb_height = 0;
    int width_ = 0, height_ = 0;  // coded size

    // Frame stores: anchors swap by pointer, never by copy.
    Store newRef_, oldRef_, aux_, newOrg_, oldOrg_, auxOrg_, pred_;
    std::vector<MacroblockInfo> mbs_;
    std::vector<std::int16_t> blocks_;
    std::vector<std::int16_t> coefficients_;  // transformed, not yet quantised, 6 x 64 per macroblock
    std::vector<std::uint8_t> clip_;  // -384..639 clamped to 0..255, index + 384
    std::vector<std::uint8_t> u422_, v422_;  // half-width chrominance of 4:4:4 sources
    const PlaneSet* lastRecon_ = nullptr;
    const PlaneSet* lastSource_ = nullptr;
    const PlaneSet* curRecon_ = nullptr;
    const PlaneSet* curSource_ = nullptr;

    std::uint8_t intraMatrix_[64] = {};
    std::uint8_t nonIntraMatrix_[64] = {};
    bool loadNonIntra_ = false;

    BlockCoder coder_;
    MotionEstimator me_;
    PredictionKernels predict_{};
    RateControl rc_;
    RowPool pool_;  // everything before the quantiser, over macroblock rows
    MotionData motion_{};

    // Picture state kept between calls.
    int i_ = 0;  // coding index
    int endFrame_ = 0;  // frames of the sequence: the last anchor is frame endFrame_ - 1
    int f_ = 0;  // display number of the current picture
    int picture_coding_type = kIPicture;
    int temporal_reference = 0;
    int f_code[2][2] = {{15, 15}, {15, 15}};  // [forward, backward][horizontal, vertical]
    MotionData::Row range_{};
    int top_field_first = 0;
    int repeat_first_field = 0;
    int progressive_frame = 1;
    bool headerFlag_ = false;
    std::int64_t unitStart_ = 0;

    // Slice state.
    int pmv_[2][2] = {};  // vector predictors [forward, backward][horizontal, vertical]
    int previousQ_ = 0;
};

}  // namespace qorva
