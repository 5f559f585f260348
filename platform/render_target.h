// The offscreen render target the show draws into, shared by the window
// backends: the frame size, which follows the window's drawable, presented
// scaled to the window. Internal to platform/; the GL context must be current.
#pragma once

// Loads the GL entry points the render target needs where the system's GL
// library offers only OpenGL 1.1 (Windows); true when they are all there.
bool load_render_target_functions();
// A colour texture and a depth renderbuffer of width x height, bound for drawing
// and reading; sets frame_buffer, frame_texture, frame_width, frame_height and depth_bits.
// Depth is asked for at the requested bits and then 24 and 16, never with stencil.
bool create_render_target(int width, int height, int depth_request);
// Copies the render target to the window's default framebuffer of
// drawable_w x drawable_h pixels: over the whole of it when the picture was
// made at its aspect, else at the largest size that keeps the picture's
// aspect, centred between black bars (a frame drawn before a resize). Leaves the show's GL state as it found it,
// except that the default framebuffer is bound for drawing.
void present_render_target(int drawable_w, int drawable_h);
// The render target for a window whose drawable is w x h pixels: windowed
// (fullscreen_height < 0) the drawable's own pixels; fullscreen
// fullscreen_height pixels high at the drawable's aspect, or the drawable's
// own pixels when it is 0. Sets the frame size (screen_width, screen_height)
// to it. False when it cannot be made.
bool create_window_render_target(int drawable_w, int drawable_h, int fullscreen_height, int depth_request);
// The same after the drawable changed: made anew, at the depth asked for
// before, where the size changed; a drawable with no pixels (a minimised
// window) keeps the one there is.
bool follow_drawable(int drawable_w, int drawable_h, int fullscreen_height);
// Binds the render target again for drawing and reading (after the swap).
void bind_render_target();
// Deletes the render target's objects; nothing happens when there are none.
void delete_render_target();
