#pragma once

#include <string>

#include "app/startup/command_line.h"
#include "render/video_renderer.h"

// What the command line's --render asks for, the picture's choices not given taken from
// `remembered` (the window's last). Only when commandLine.ShouldRender().
TVideoRequest RenderRequestOf(const TCommandLine& commandLine, const TPictureChoices& remembered);

// `mirelune --render`: renders the request on this thread and tells the person at the terminal how
// it goes on stderr. On a terminal one progress line rewritten in place (at most four times a
// second); otherwise a plain line at every tenth of the piece. Ctrl+C (SIGINT) or SIGTERM stops the
// render at the next frame: no file is left, as for any render that does not complete.
//
// Returns the exit status: 0 the video is complete, 1 it failed (the reason said on one line),
// 130 stopped.
int RunRenderCommand(const TVideoRequest& request);

// The progress line: percent, the time rendered of the piece's, the speed as a multiple of real
// time and the time left at that speed ("42%  1:16 of 3:00  4.8x real time  0:21 left"). The speed
// and time left are left out until a tenth of a second has passed.
std::string ProgressLine(const TRenderProgress& progress);
