// Built without Qt Multimedia: tones are silent, their duration is kept by
// the caller.
#include "app/qt/tone_player.h"

class QAudioSink {};
class QBuffer {};

TonePlayer::TonePlayer(QObject* parent) : QObject(parent) {}
TonePlayer::~TonePlayer() = default;
void TonePlayer::Start(uint32_t, uint32_t) {}
void TonePlayer::StopTone() {}
QByteArray SineSamples(uint32_t, uint32_t, int) { return {}; }
