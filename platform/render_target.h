// The offscreen render target the show draws into, shared by the window
// backends: exactly the show's size whatever the window's, presented scaled
// with black bars. Internal to platform/; the GL context must be current.
#pragma once

// Loads the GL entry points the render target needs where the system's GL
// library offers only OpenGL 1.1 (Windows); true when they are all there.
bool load_render_target_functions();
// A colour texture and a depth renderbuffer of width x height, bound for drawing
// and reading; sets frame_buffer, frame_texture, frame_width, frame_height and depth_bits.
// Depth is asked for at the requested bits and then 24 and 16, never with stencil.
bool create_render_target(int width, int height, int depth_request);
// Copies the render target to the window's default framebuffer of
// drawable_w x drawable_h pixels at the largest size that keeps its aspect,
// centred between black bars. Leaves the show's GL state as it found it,
// except that the default framebuffer is bound for drawing.
void present_render_target(int drawable_w, int drawable_h);
// Binds the render target again for drawing and reading (after the swap).
void bind_render_target();
// Deletes the render target's objects; nothing happens when there are none.
void delete_render_target();
