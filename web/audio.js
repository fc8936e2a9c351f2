// The line out: plays the codec's frames as the page hands them over (stereo,
// interleaved, at the context's rate, which is the IIS line's). It starts
// once a little is queued, so that the page's slices do not show as gaps,
// and keeps at most half a second queued. Tells the page every quarter
// second how many frames it played and how often it ran dry.
'use strict';

const kStartFrames = 0.05;  // of a second queued before playing starts
const kMostFrames = 0.5;    // of a second queued at most: older frames dropped

class KuvoLine extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;   // frames of queue[0] already played
    this.queued = 0;   // frames in the queue
    this.playing = false;
    this.played = 0;
    this.underruns = 0;
    this.reported = 0;
    this.port.onmessage = (e) => {
      this.queue.push(e.data);
      this.queued += e.data.length / 2;
      while (this.queued > kMostFrames * sampleRate && this.queue.length > 1) {
        this.queued -= this.queue[0].length / 2 - this.offset;
        this.queue.shift();
        this.offset = 0;
      }
    };
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.playing && this.queued >= kStartFrames * sampleRate) this.playing = true;
    let i = 0;
    while (this.playing && i < left.length && this.queue.length > 0) {
      const chunk = this.queue[0];
      const n = Math.min(left.length - i, chunk.length / 2 - this.offset);
      for (let j = 0; j < n; ++j, ++i) {
        left[i] = chunk[2 * (this.offset + j)];
        right[i] = chunk[2 * (this.offset + j) + 1];
      }
      this.offset += n;
      this.queued -= n;
      this.played += n;
      if (this.offset * 2 === chunk.length) { this.queue.shift(); this.offset = 0; }
    }
    if (this.playing && i < left.length) {  // ran dry: wait for a new start
      this.playing = false;
      ++this.underruns;
    }
    left.fill(0, i);
    right.fill(0, i);
    if (currentFrame - this.reported >= sampleRate / 4) {
      this.reported = currentFrame;
      this.port.postMessage({played: this.played, underruns: this.underruns});
    }
    return true;
  }
}

registerProcessor('kuvo-line', KuvoLine);
