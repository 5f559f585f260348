// The OpenGL 1.1 subset the show draws with, for the browser build only: the
// types, the constants and the calls the program (and GLU) use, implemented on
// WebGL 2 by platform/web/gl_*.cpp. Values are OpenGL's own.
#ifndef ZIRN_WEB_GL_H
#define ZIRN_WEB_GL_H
#define __gl_h_
// Code that tests for OpenGL 1.1 at compile time looks for this name.
#define GL_VERSION_1_1 1

// The plain C types have the widths OpenGL expects here, as the browser build has 8-bit char,
// 16-bit short and 32-bit int.
typedef unsigned int GLenum;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef void GLvoid;
typedef signed char GLbyte;
typedef short GLshort;
typedef int GLint;
typedef int GLsizei;
typedef unsigned char GLubyte;
typedef unsigned short GLushort;
typedef unsigned int GLuint;
typedef float GLfloat;
// Same type as GLfloat: the name only says that a value is meant for 0 to 1, and the compiler
// holds nothing to that range.
typedef float GLclampf;
typedef double GLdouble;
typedef double GLclampd;

#ifndef GLAPI
// The three guards let a program set its own linkage or calling convention before including this
// header; otherwise the calls are plain C ones.
#define GLAPI extern
#endif
#ifndef GLAPIENTRY
#define GLAPIENTRY
#endif
#ifndef APIENTRY
#define APIENTRY
#endif

// Values are unique only within the group a call accepts: 0 is also GL_NO_ERROR, GL_POINTS and
// GL_ZERO, and 1 is also GL_LINES and GL_ONE.
#define GL_FALSE 0
#define GL_TRUE 1

// Errors
#define GL_NO_ERROR 0
#define GL_INVALID_ENUM 0x0500
#define GL_INVALID_VALUE 0x0501
#define GL_INVALID_OPERATION 0x0502
// Overflow comes from a push onto a full stack, underflow from a pop with nothing left to go back
// to.
#define GL_STACK_OVERFLOW 0x0503
#define GL_STACK_UNDERFLOW 0x0504
#define GL_OUT_OF_MEMORY 0x0505

// Primitives
#define GL_POINTS 0x0000
#define GL_LINES 0x0001
// Five vertices give five segments as a loop, which closes itself, but four as a strip.
#define GL_LINE_LOOP 0x0002
#define GL_LINE_STRIP 0x0003
#define GL_TRIANGLES 0x0004
#define GL_TRIANGLE_STRIP 0x0005
#define GL_TRIANGLE_FAN 0x0006
// Modes 0 to 6 are WebGL's own as well. From here to GL_POLYGON it has no counterpart, so such
// shapes must reach it as triangles: a quad 0 1 2 3 can go as 0 1 2 and 0 2 3.
#define GL_QUADS 0x0007
// Vertices come in pairs across the strip, so the first quad runs round 0 1 3 2, not 0 1 2 3; six
// vertices make two quads.
#define GL_QUAD_STRIP 0x0008
#define GL_POLYGON 0x0009

// Blending
#define GL_ZERO 0
#define GL_ONE 1
#define GL_SRC_COLOR 0x0300
#define GL_ONE_MINUS_SRC_COLOR 0x0301
// With this for the source and GL_ONE_MINUS_SRC_ALPHA for the destination, an alpha of 0.25 gives
// a quarter of the new colour and three quarters of the old, so the drawing order matters.
#define GL_SRC_ALPHA 0x0302
#define GL_ONE_MINUS_SRC_ALPHA 0x0303
#define GL_DST_ALPHA 0x0304
#define GL_ONE_MINUS_DST_ALPHA 0x0305
#define GL_DST_COLOR 0x0306
#define GL_ONE_MINUS_DST_COLOR 0x0307

// Comparisons
#define GL_NEVER 0x0200
// The low three bits stand for less (1), equal (2) and greater (4): GL_LEQUAL ends in 3 = 1 + 2,
// and GL_ALWAYS in 7. The incoming value is on the left of the comparison, the stored or reference
// value on the right.
#define GL_LESS 0x0201
#define GL_EQUAL 0x0202
#define GL_LEQUAL 0x0203
#define GL_GREATER 0x0204
#define GL_NOTEQUAL 0x0205
#define GL_GEQUAL 0x0206
#define GL_ALWAYS 0x0207

// Faces
#define GL_FRONT 0x0404
#define GL_BACK 0x0405
#define GL_FRONT_AND_BACK 0x0408
#define GL_CW 0x0900
// OpenGL's default front face. A scale by a negative number on one axis mirrors the shape and
// swaps the winding, so culling then drops the other side.
#define GL_CCW 0x0901

// Switches
#define GL_POINT_SMOOTH 0x0B10
// Of these switches WebGL has its own only for culling, depth, stencil, dither, blend and scissor,
// under the same numbers. The others belong to the fixed pipeline and have no WebGL switch to pass
// them on to.
#define GL_LINE_SMOOTH 0x0B20
#define GL_LINE_STIPPLE 0x0B24
#define GL_POLYGON_SMOOTH 0x0B41
#define GL_CULL_FACE 0x0B44
#define GL_LIGHTING 0x0B50
#define GL_COLOR_MATERIAL 0x0B57
#define GL_FOG 0x0B60
#define GL_DEPTH_TEST 0x0B71
#define GL_STENCIL_TEST 0x0B90
// Normals go through the inverse transpose of the modelview matrix: a uniform scale by 2 leaves
// them half as long and the lighting too dark, unless this brings them back to length 1.
#define GL_NORMALIZE 0x0BA1
#define GL_ALPHA_TEST 0x0BC0
#define GL_DITHER 0x0BD0
#define GL_BLEND 0x0BE2
#define GL_COLOR_LOGIC_OP 0x0BF2
#define GL_SCISSOR_TEST 0x0C11
#define GL_TEXTURE_GEN_S 0x0C60
#define GL_TEXTURE_GEN_T 0x0C61
#define GL_TEXTURE_GEN_R 0x0C62
#define GL_TEXTURE_GEN_Q 0x0C63
#define GL_AUTO_NORMAL 0x0D80
#define GL_TEXTURE_1D 0x0DE0
// With both texture targets enabled, OpenGL's fixed pipeline uses the 2D one.
#define GL_TEXTURE_2D 0x0DE1

// Queries
#define GL_CURRENT_COLOR 0x0B00
#define GL_CURRENT_NORMAL 0x0B02
#define GL_CURRENT_TEXTURE_COORDS 0x0B03
#define GL_LIST_BASE 0x0B32
#define GL_CULL_FACE_MODE 0x0B45
#define GL_FRONT_FACE 0x0B46
#define GL_DEPTH_WRITEMASK 0x0B72
#define GL_DEPTH_CLEAR_VALUE 0x0B73
#define GL_DEPTH_FUNC 0x0B74
#define GL_MATRIX_MODE 0x0BA0
#define GL_VIEWPORT 0x0BA2
// The matrix queries write 16 values and need an array of that size; the colour, viewport and
// scissor box queries write 4.
#define GL_MODELVIEW_MATRIX 0x0BA6
#define GL_PROJECTION_MATRIX 0x0BA7
#define GL_TEXTURE_MATRIX 0x0BA8
#define GL_BLEND_DST 0x0BE0
#define GL_BLEND_SRC 0x0BE1
#define GL_SCISSOR_BOX 0x0C10
#define GL_COLOR_CLEAR_VALUE 0x0C22
#define GL_COLOR_WRITEMASK 0x0C23
#define GL_RENDER_MODE 0x0C40
#define GL_PERSPECTIVE_CORRECTION_HINT 0x0C50
#define GL_MAX_TEXTURE_SIZE 0x0D33
#define GL_RED_BITS 0x0D52
#define GL_GREEN_BITS 0x0D53
#define GL_BLUE_BITS 0x0D54
#define GL_ALPHA_BITS 0x0D55
#define GL_DEPTH_BITS 0x0D56
#define GL_STENCIL_BITS 0x0D57
#define GL_TEXTURE_BINDING_1D 0x8068
#define GL_TEXTURE_BINDING_2D 0x8069

// Pixel storage and transfer
#define GL_UNPACK_SWAP_BYTES 0x0CF0
#define GL_UNPACK_LSB_FIRST 0x0CF1
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#define GL_UNPACK_SKIP_ROWS 0x0CF3
#define GL_UNPACK_SKIP_PIXELS 0x0CF4
// Each row starts at a multiple of this many bytes, 4 by default: three GL_RGB pixels of bytes
// take 9, so the next row is read from byte 12. Tightly packed rows need 1.
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_PACK_SWAP_BYTES 0x0D00
#define GL_PACK_LSB_FIRST 0x0D01
#define GL_PACK_ROW_LENGTH 0x0D02
#define GL_PACK_SKIP_ROWS 0x0D03
#define GL_PACK_SKIP_PIXELS 0x0D04
#define GL_PACK_ALIGNMENT 0x0D05
#define GL_DEPTH_SCALE 0x0D1E
#define GL_DEPTH_BIAS 0x0D1F

// Hints
#define GL_DONT_CARE 0x1100
#define GL_FASTEST 0x1101
#define GL_NICEST 0x1102

// Data types and pixel formats
#define GL_BYTE 0x1400
#define GL_UNSIGNED_BYTE 0x1401
#define GL_SHORT 0x1402
#define GL_UNSIGNED_SHORT 0x1403
#define GL_INT 0x1404
#define GL_UNSIGNED_INT 0x1405
#define GL_FLOAT 0x1406
#define GL_DOUBLE 0x140A
#define GL_DEPTH_COMPONENT 0x1902
#define GL_RED 0x1903
#define GL_ALPHA 0x1906
#define GL_RGB 0x1907
#define GL_RGBA 0x1908
// A luminance texel is read as (L, L, L, 1), a GL_ALPHA one as (0, 0, 0, A).
#define GL_LUMINANCE 0x1909
#define GL_RGB8 0x8051
#define GL_RGBA8 0x8058

// Display lists
#define GL_COMPILE 0x1300
#define GL_COMPILE_AND_EXECUTE 0x1301

// Matrices, shading, render mode
#define GL_MODELVIEW 0x1700
#define GL_PROJECTION 0x1701
#define GL_TEXTURE 0x1702
#define GL_FLAT 0x1D00
#define GL_SMOOTH 0x1D01
#define GL_RENDER 0x1C00
#define GL_FEEDBACK 0x1C01
#define GL_SELECT 0x1C02

// Strings
#define GL_VENDOR 0x1F00
#define GL_RENDERER 0x1F01
#define GL_VERSION 0x1F02
#define GL_EXTENSIONS 0x1F03

// Textures
#define GL_TEXTURE_WIDTH 0x1000
#define GL_TEXTURE_HEIGHT 0x1001
#define GL_TEXTURE_ENV_MODE 0x2200
#define GL_TEXTURE_ENV 0x2300
// Modulate multiplies texel and vertex colour, 0.5 by 0.5 giving 0.25, so a colour left over from
// earlier drawing tints the texture; replace ignores that colour.
#define GL_MODULATE 0x2100
#define GL_DECAL 0x2101
#define GL_REPLACE 0x1E01
#define GL_S 0x2000
#define GL_T 0x2001
#define GL_R 0x2002
#define GL_Q 0x2003
#define GL_EYE_LINEAR 0x2400
#define GL_OBJECT_LINEAR 0x2401
// Valid for S and T only; it follows the normal as seen from the eye, so the normals must be
// right.
#define GL_SPHERE_MAP 0x2402
#define GL_TEXTURE_GEN_MODE 0x2500
#define GL_NEAREST 0x2600
#define GL_LINEAR 0x2601
// The four mipmap filters are for shrinking only. OpenGL's default shrinking filter is one of
// them, so a texture given only level 0 does not draw until GL_NEAREST or GL_LINEAR is set.
#define GL_NEAREST_MIPMAP_NEAREST 0x2700
#define GL_LINEAR_MIPMAP_NEAREST 0x2701
#define GL_NEAREST_MIPMAP_LINEAR 0x2702
#define GL_LINEAR_MIPMAP_LINEAR 0x2703
#define GL_TEXTURE_MAG_FILTER 0x2800
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
// WebGL has no such wrap mode, only clamping to the edge texel; OpenGL's mixes in the border
// colour under linear filtering.
#define GL_CLAMP 0x2900
#define GL_REPEAT 0x2901
#define GL_PROXY_TEXTURE_1D 0x8063
#define GL_PROXY_TEXTURE_2D 0x8064

// Attribute groups
#define GL_CURRENT_BIT 0x00000001
#define GL_POINT_BIT 0x00000002
#define GL_LINE_BIT 0x00000004
#define GL_POLYGON_BIT 0x00000008
#define GL_POLYGON_STIPPLE_BIT 0x00000010
#define GL_PIXEL_MODE_BIT 0x00000020
#define GL_LIGHTING_BIT 0x00000040
#define GL_FOG_BIT 0x00000080
// The depth, stencil and colour buffer bits serve two calls: glClear takes them as buffers to
// clear, glPushAttrib as groups of state to save.
#define GL_DEPTH_BUFFER_BIT 0x00000100
#define GL_ACCUM_BUFFER_BIT 0x00000200
#define GL_STENCIL_BUFFER_BIT 0x00000400
#define GL_VIEWPORT_BIT 0x00000800
#define GL_TRANSFORM_BIT 0x00001000
#define GL_ENABLE_BIT 0x00002000
#define GL_COLOR_BUFFER_BIT 0x00004000
#define GL_HINT_BIT 0x00008000
#define GL_EVAL_BIT 0x00010000
#define GL_LIST_BIT 0x00020000
#define GL_TEXTURE_BIT 0x00040000
#define GL_SCISSOR_BIT 0x00080000
#define GL_ALL_ATTRIB_BITS 0xFFFFFFFF
// The client bits reuse the values 1 and 2 of the groups above, so they belong to
// glPushClientAttrib alone.
#define GL_CLIENT_PIXEL_STORE_BIT 0x00000001
#define GL_CLIENT_VERTEX_ARRAY_BIT 0x00000002
#define GL_CLIENT_ALL_ATTRIB_BITS 0xFFFFFFFF

// Client arrays
#define GL_VERTEX_ARRAY 0x8074
#define GL_NORMAL_ARRAY 0x8075
#define GL_COLOR_ARRAY 0x8076
#define GL_TEXTURE_COORD_ARRAY 0x8078

#ifdef __cplusplus
extern "C" {
#endif

// Switches, per-fragment state and buffers
GLAPI void glEnable(GLenum cap);
GLAPI void glDisable(GLenum cap);
GLAPI GLboolean glIsEnabled(GLenum cap);
GLAPI void glBlendFunc(GLenum sfactor, GLenum dfactor);
GLAPI void glDepthFunc(GLenum func);
// A mask of GL_FALSE also stops glClear from clearing the depth buffer, so it must be on again
// before the next clear.
GLAPI void glDepthMask(GLboolean flag);
GLAPI void glColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
GLAPI void glCullFace(GLenum mode);
GLAPI void glFrontFace(GLenum mode);
GLAPI void glShadeModel(GLenum mode);
GLAPI void glHint(GLenum target, GLenum mode);
GLAPI void glAlphaFunc(GLenum func, GLclampf ref);
GLAPI void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
GLAPI void glClearDepth(GLclampd depth);
// The scissor box and the write masks limit a clear; the viewport does not.
GLAPI void glClear(GLbitfield mask);
GLAPI void glViewport(GLint x, GLint y, GLsizei width, GLsizei height);
GLAPI void glScissor(GLint x, GLint y, GLsizei width, GLsizei height);
GLAPI void glFinish(void);
GLAPI void glFlush(void);
GLAPI void glPushAttrib(GLbitfield mask);
GLAPI void glPopAttrib(void);
GLAPI void glPushClientAttrib(GLbitfield mask);
GLAPI void glPopClientAttrib(void);

// Queries
GLAPI GLenum glGetError(void);
GLAPI const GLubyte* glGetString(GLenum name);
GLAPI void glGetFloatv(GLenum pname, GLfloat* params);
GLAPI void glGetDoublev(GLenum pname, GLdouble* params);
GLAPI void glGetIntegerv(GLenum pname, GLint* params);
GLAPI void glGetBooleanv(GLenum pname, GLboolean* params);

// Matrices
GLAPI void glMatrixMode(GLenum mode);
GLAPI void glLoadIdentity(void);
GLAPI void glLoadMatrixf(const GLfloat* m);
GLAPI void glPushMatrix(void);
GLAPI void glPopMatrix(void);
// Multiplies on the right of the current matrix, so the call made last acts on the vertices first:
// translate then rotate turns a shape in place and then moves it.
GLAPI void glMultMatrixf(const GLfloat* m);
GLAPI void glMultMatrixd(const GLdouble* m);
// The angle is in degrees: 90 about z takes (1, 0, 0) to (0, 1, 0).
GLAPI void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
GLAPI void glScalef(GLfloat x, GLfloat y, GLfloat z);
GLAPI void glScaled(GLdouble x, GLdouble y, GLdouble z);
GLAPI void glTranslatef(GLfloat x, GLfloat y, GLfloat z);
GLAPI void glTranslated(GLdouble x, GLdouble y, GLdouble z);
GLAPI void glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val);
// Both distances are positive, and the near one must not be 0, as the depth is divided by it.
GLAPI void glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val);

// Immediate mode
GLAPI void glBegin(GLenum mode);
GLAPI void glEnd(void);
// A vertex takes the colour, normal and texture coordinate current at this call, so those are set
// before it.
GLAPI void glVertex2f(GLfloat x, GLfloat y);
GLAPI void glVertex3f(GLfloat x, GLfloat y, GLfloat z);
GLAPI void glVertex3d(GLdouble x, GLdouble y, GLdouble z);
GLAPI void glVertex3fv(const GLfloat* v);
GLAPI void glNormal3f(GLfloat nx, GLfloat ny, GLfloat nz);
GLAPI void glNormal3d(GLdouble nx, GLdouble ny, GLdouble nz);
GLAPI void glNormal3fv(const GLfloat* v);
GLAPI void glColor3f(GLfloat red, GLfloat green, GLfloat blue);
GLAPI void glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
GLAPI void glColor4fv(const GLfloat* v);
GLAPI void glTexCoord2f(GLfloat s, GLfloat t);
GLAPI void glTexCoord4fv(const GLfloat* v);

// Client arrays
GLAPI void glEnableClientState(GLenum cap);
GLAPI void glDisableClientState(GLenum cap);
// The stride is in bytes from one vertex to the next: three floats of position and two of texture
// make 20, and 0 means tightly packed. The array is read when drawing, so it must live until then.
GLAPI void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr);
GLAPI void glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr);
GLAPI void glDrawArrays(GLenum mode, GLint first, GLsizei count);

// Display lists
GLAPI GLuint glGenLists(GLsizei range);
GLAPI void glDeleteLists(GLuint list, GLsizei range);
GLAPI void glNewList(GLuint list, GLenum mode);
GLAPI void glEndList(void);
GLAPI void glCallList(GLuint list);
// Each entry is added to the list base: with a base of 1000, the byte 65 calls list 1065.
GLAPI void glCallLists(GLsizei n, GLenum type, const GLvoid* lists);
GLAPI void glListBase(GLuint base);

// Textures
GLAPI void glGenTextures(GLsizei n, GLuint* textures);
GLAPI void glDeleteTextures(GLsizei n, const GLuint* textures);
GLAPI void glBindTexture(GLenum target, GLuint texture);
GLAPI void glTexParameteri(GLenum target, GLenum pname, GLint param);
GLAPI void glTexEnvi(GLenum target, GLenum pname, GLint param);
GLAPI void glTexGeni(GLenum coord, GLenum pname, GLint param);
GLAPI void glTexImage1D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLint border, GLenum format,
                        GLenum type, const GLvoid* pixels);
// Null pixels reserve the size without defined contents.
GLAPI void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                        GLenum format, GLenum type, const GLvoid* pixels);
GLAPI void glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                           GLenum format, GLenum type, const GLvoid* pixels);
GLAPI void glCopyTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y,
                               GLsizei width, GLsizei height);
GLAPI void glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint* params);

// Pixels
GLAPI void glPixelStorei(GLenum pname, GLint param);
GLAPI void glPixelTransferf(GLenum pname, GLfloat param);
// Rows come bottom first, and the pack alignment pads them.
GLAPI void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels);
GLAPI void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels);
// Takes window pixels directly, untouched by the matrices.
GLAPI void glWindowPos2i(GLint x, GLint y);

#ifdef __cplusplus
}
#endif

#endif
