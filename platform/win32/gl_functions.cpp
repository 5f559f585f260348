// The GL entry points beyond OpenGL 1.1 that the program calls (framebuffer
// objects, glWindowPos2i), which Windows' opengl32.dll does not export: each
// forwards to the driver's function, looked up once the context is current.
#include "platform/render_target.h"

#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

// Written only by load_render_target_functions.
static PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
// These stay null until load_render_target_functions fills them, and the forwarders below call
// them without a check.
static PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
static PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
static PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;
static PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
static PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture_2d = nullptr;
static PFNGLBLITFRAMEBUFFERPROC blit_framebuffer = nullptr;
static PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
static PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
static PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
static PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
static PFNGLGETRENDERBUFFERPARAMETERIVPROC get_renderbuffer_parameteriv = nullptr;
// Optional (OpenGL 1.4): without it glWindowPos2i goes through glRasterPos.
static PFNGLWINDOWPOS2IPROC window_pos_2i = nullptr;

// wglGetProcAddress answers null, or one of a few small integers, for names
// the driver lacks.
template <typename Function> static bool look_up(Function& function, const char* name)
{
    // Needs a current context, and the address found belongs to that context's driver.
    PROC found = wglGetProcAddress(name);
    const intptr_t value = (intptr_t)found;
    // The range -1 to 3 covers null and the small integers, so what remains is a real address.
    if (value >= -1 && value <= 3) found = nullptr;
    // Stored even when nothing was found, so a missing function is null and not a stray small
    // number.
    function = (Function)(void*)found;
    return found != nullptr;
}

// Call it with the context current and before the first use of the functions below. False means at
// least one required function is missing, and its forwarder must not be called.
bool load_render_target_functions()
{
    bool ok = true;
    // look_up stands left of && so that it runs even after an earlier failure; with ok first, one
    // missing name would leave the pointers after it unset.
    ok = look_up(gen_framebuffers, "glGenFramebuffers") && ok;
    ok = look_up(bind_framebuffer, "glBindFramebuffer") && ok;
    ok = look_up(delete_framebuffers, "glDeleteFramebuffers") && ok;
    ok = look_up(check_framebuffer_status, "glCheckFramebufferStatus") && ok;
    ok = look_up(framebuffer_renderbuffer, "glFramebufferRenderbuffer") && ok;
    ok = look_up(framebuffer_texture_2d, "glFramebufferTexture2D") && ok;
    ok = look_up(blit_framebuffer, "glBlitFramebuffer") && ok;
    ok = look_up(gen_renderbuffers, "glGenRenderbuffers") && ok;
    ok = look_up(bind_renderbuffer, "glBindRenderbuffer") && ok;
    ok = look_up(delete_renderbuffers, "glDeleteRenderbuffers") && ok;
    ok = look_up(renderbuffer_storage, "glRenderbufferStorage") && ok;
    ok = look_up(get_renderbuffer_parameteriv, "glGetRenderbufferParameteriv") && ok;
    // The result is left out of ok: glWindowPos2i checks this pointer itself and has another way.
    look_up(window_pos_2i, "glWindowPos2i");
    return ok;
}

extern "C" {

// The forwarders from here to glGetRenderbufferParameteriv carry the GL names with C linkage, so
// callers link to them as to ordinary GL functions. They pass the arguments on unchanged and need
// a successful load first.
void APIENTRY glGenFramebuffers(GLsizei n, GLuint* framebuffers)
{
    gen_framebuffers(n, framebuffers);
}

void APIENTRY glBindFramebuffer(GLenum target, GLuint framebuffer)
{
    bind_framebuffer(target, framebuffer);
}

void APIENTRY glDeleteFramebuffers(GLsizei n, const GLuint* framebuffers)
{
    delete_framebuffers(n, framebuffers);
}

GLenum APIENTRY glCheckFramebufferStatus(GLenum target)
{
    return check_framebuffer_status(target);
}

void APIENTRY glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbuffer_target,
                                        GLuint renderbuffer)
{
    framebuffer_renderbuffer(target, attachment, renderbuffer_target, renderbuffer);
}

void APIENTRY glFramebufferTexture2D(GLenum target, GLenum attachment, GLenum texture_target, GLuint texture,
                                     GLint level)
{
    framebuffer_texture_2d(target, attachment, texture_target, texture, level);
}

void APIENTRY glBlitFramebuffer(GLint src_x0, GLint src_y0, GLint src_x1, GLint src_y1, GLint dst_x0, GLint dst_y0,
                                GLint dst_x1, GLint dst_y1, GLbitfield mask, GLenum filter)
{
    blit_framebuffer(src_x0, src_y0, src_x1, src_y1, dst_x0, dst_y0, dst_x1, dst_y1, mask, filter);
}

void APIENTRY glGenRenderbuffers(GLsizei n, GLuint* renderbuffers)
{
    gen_renderbuffers(n, renderbuffers);
}

void APIENTRY glBindRenderbuffer(GLenum target, GLuint renderbuffer)
{
    bind_renderbuffer(target, renderbuffer);
}

void APIENTRY glDeleteRenderbuffers(GLsizei n, const GLuint* renderbuffers)
{
    delete_renderbuffers(n, renderbuffers);
}

void APIENTRY glRenderbufferStorage(GLenum target, GLenum internal_format, GLsizei width, GLsizei height)
{
    renderbuffer_storage(target, internal_format, width, height);
}

void APIENTRY glGetRenderbufferParameteriv(GLenum target, GLenum name, GLint* value)
{
    get_renderbuffer_parameteriv(target, name, value);
}

// The raster position in window pixels. Without the driver's function: the
// corner of the viewport through identity matrices (at the near plane, depth
// 0, as glWindowPos gives), then moved to the pixel by an empty bitmap's offset.
void APIENTRY glWindowPos2i(GLint x, GLint y)
{
    if (window_pos_2i) {
        window_pos_2i(x, y);
        return;
    }
    // The viewport's corner is subtracted below, because the raster position starts there and not
    // at the window's corner.
    GLint viewport[4];
    GLint matrix_mode;
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Kept because the code below switches the matrix mode, and the caller must find its own
    // again.
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    glMatrixMode(GL_PROJECTION);
    // Both matrices are pushed and later popped, so the caller's transforms survive; each stack
    // needs one free level.
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // With identity matrices this point is the viewport's lower left corner, which lies just
    // inside the clip volume. A raster position outside it would be marked invalid and later pixel
    // drawing ignored.
    glRasterPos3f(-1.0f, -1.0f, -1.0f);
    // The bitmap has no pixels; only its move counts, and that is not clipped, so the target may
    // lie outside the viewport. With the viewport at x = 80, asking for x = 10 moves by -70 from
    // 80.
    glBitmap(0, 0, 0.0f, 0.0f, (GLfloat)(x - viewport[0]), (GLfloat)(y - viewport[1]), nullptr);
    // The modelview matrix is still the current one, so it is popped first; the projection needs a
    // change of mode before its pop.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(matrix_mode);
}

}  // extern "C"
