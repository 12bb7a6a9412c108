#pragma once

#include <vorbis/codec.h>

// The steps the Vorbis encoder and decoder share on libvorbis' per-stream
// state, kept in one place so both build and free it the same way.

// Zeroes every structure, so that a clear before any init is harmless.
void zeroVorbisState(vorbis_dsp_state &dsp, vorbis_block &block, vorbis_info &info,
                     vorbis_comment &comment, ogg_packet &packet);

// Frees the block and the dsp state (in that order); only after they were built.
void clearVorbisCodec(vorbis_dsp_state &dsp, vorbis_block &block);

// Frees the comment and the stream info (in that order); only after their init.
void clearVorbisHeaders(vorbis_info &info, vorbis_comment &comment);
