/*
 * Holds the one table of video calls, changeable through the returned reference.
 */
#include "gpu/renderer/video_calls.h"

#include "video/hand_over.h"

namespace gpu::renderer {

VideoCalls& Video() {
  static VideoCalls calls{&video::SubmitFrontImage, &video::ForgetImage, &video::WaitQueueIdle};
  return calls;
}

}  // namespace gpu::renderer
