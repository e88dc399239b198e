#pragma once
// The sequence, group of pictures and picture header records of MPEG-1/2
// video (11172-2 2.4.2, 13818-2 6.2.2 and 6.2.3), with the values of their
// extensions folded in. Plain records: the decoder's header parser fills
// them, and an encoder writes its headers from them.
#include <cstdint>

namespace qorva {

// Values kept from the sequence header and its extensions.
struct SequenceHeader {
    int horizontal_size = 0;  // with horizontal_size_extension
    int vertical_size = 0;    // with vertical_size_extension
    int aspect_ratio_information = 0;
    int frame_rate_code = 0;
    int bit_rate_value = 0;
    int vbv_buffer_size_value = 0;
    int constrained_parameters_flag = 0;
    int profile_and_level_indication = 0;
    int progressive_sequence = 1;
    int chroma_format = 1;
    int low_delay = 0;
    int frame_rate_extension_n = 0;
    int frame_rate_extension_d = 0;
    int video_format = 0;
    int colour_primaries = 0;
    int transfer_characteristics = 0;
    int matrix_coefficients = 5;
    int display_horizontal_size = 0;
    int display_vertical_size = 0;
    bool mpeg2 = false;        // set by the first sequence extension
    double frameRate = 0;      // frames per second, -1 for a reserved code
    // Quantiser matrices in natural (raster) order.
    std::uint8_t intraMatrix[64] = {};
    std::uint8_t nonIntraMatrix[64] = {};
    std::uint8_t chromaIntraMatrix[64] = {};
    std::uint8_t chromaNonIntraMatrix[64] = {};
};

struct GopHeader {
    int time_code = 0;
    int closed_gop = 0;
    int broken_link = 0;
};

struct PictureHeader {
    int temporal_reference = 0;
    int picture_coding_type = 0;  // 1 I, 2 P, 3 B (4 D: not decoded)
    int vbv_delay = 0;
    int full_pel_forward_vector = 0;
    int forward_f_code = 0;
    int full_pel_backward_vector = 0;
    int backward_f_code = 0;
    int f_code[2][2] = {{1, 1}, {1, 1}};  // [forward/backward][horizontal/vertical]
    int intra_dc_precision = 0;
    int picture_structure = 3;  // 1 top field, 2 bottom field, 3 frame
    int top_field_first = 0;
    int frame_pred_frame_dct = 1;
    int concealment_motion_vectors = 0;
    int q_scale_type = 0;
    int intra_vlc_format = 0;
    int alternate_scan = 0;
    int repeat_first_field = 0;
    int chroma_420_type = 0;
    int progressive_frame = 1;
};

}  // namespace qorva
