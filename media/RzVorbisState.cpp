/*
 * Zeroes and frees libvorbis' per-stream structures; where both parts were built,
 * clearVorbisCodec() must run before clearVorbisHeaders(), because clearing the dsp state still
 * reads the vorbis_info it was set up with.
 */
#include "media/RzVorbisState.h"

#include <cstring>

void zeroVorbisState(vorbis_dsp_state &dsp, vorbis_block &block, vorbis_info &info,
                     vorbis_comment &comment, ogg_packet &packet)
{
    std::memset(&dsp, 0, sizeof dsp);
    std::memset(&block, 0, sizeof block);
    std::memset(&info, 0, sizeof info);
    std::memset(&comment, 0, sizeof comment);
    std::memset(&packet, 0, sizeof packet);
}

void clearVorbisCodec(vorbis_dsp_state &dsp, vorbis_block &block)
{
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
}

void clearVorbisHeaders(vorbis_info &info, vorbis_comment &comment)
{
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
}
