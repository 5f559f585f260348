// The GL layer's three matrix stacks (modelview, projection, texture) and the
// transformations, with OpenGL's formulas, in single precision as Mesa keeps them.
#include "platform/web/gl_local.h"

#include <cmath>
#include <cstring>

// Stack depths at least OpenGL's minimums: 32 modelview, 2 projection, 2 texture.
static const size_t STACK_DEPTH = 32;

Matrix4 multiply(const Matrix4& a, const Matrix4& b)
{
    // The result is built in its own matrix, so a caller may assign it back to one of the
    // operands, as multiply_current does.
    Matrix4 r;
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float sum = 0.0f;
            // Column c, row row lies at m[c * 4 + row]. If a scales x by 2 and b moves x by 3,
            // then r.m[12] = 2 * 3 = 6: b acts first and its move is scaled.
            for (int k = 0; k < 4; k++) sum += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = sum;
        }
    return r;
}

std::vector<Matrix4>& gl_current_stack()
{
    // Any other mode falls back to the modelview stack. Each stack starts with one matrix and
    // glPopMatrix keeps the last, so callers may use back() without a check.
    switch (gl.s.matrix_mode) {
    case GL_PROJECTION: return gl.projection;
    case GL_TEXTURE: return gl.texture;
    default: return gl.modelview;
    }
}

// The top of the current stack multiplied by m on the right.
static void multiply_current(const Matrix4& m)
{
    // The batched triangles were gathered under the old matrix and must be drawn before it
    // changes.
    gl_flush_batch();
    Matrix4& top = gl_current_stack().back();
    top = multiply(top, m);
}

extern "C" {

void glMatrixMode(GLenum mode)
{
    if (gl_compiling()) {
        gl_record(OP_MATRIX_MODE, nullptr, 0, &mode, 1);
        return;
    }
    // No flush is needed: this only chooses which stack later calls change, and no matrix is
    // altered.
    gl.s.matrix_mode = mode;
}

void glLoadIdentity(void)
{
    if (gl_compiling()) {
        gl_record(OP_LOAD_IDENTITY, nullptr, 0);
        return;
    }
    gl_flush_batch();
    gl_current_stack().back() = Matrix4();
}

void glLoadMatrixf(const GLfloat* m)
{
    gl_flush_batch();
    // 64 bytes are the 16 floats, taken column by column as Matrix4 stores them.
    memcpy(gl_current_stack().back().m, m, 64);
}

void glPushMatrix(void)
{
    if (gl_compiling()) {
        gl_record(OP_PUSH_MATRIX, nullptr, 0);
        return;
    }
    std::vector<Matrix4>& stack = gl_current_stack();
    // The size counts the matrix in use, so from the initial single matrix 31 pushes succeed and
    // the 32nd reports an overflow. The same limit serves the three stacks.
    if (stack.size() >= STACK_DEPTH) {
        gl_set_error(GL_STACK_OVERFLOW);
        return;
    }
    // The new top is a copy of the old one, so waiting triangles would still be drawn with the
    // same matrix and can stay in the batch.
    stack.push_back(stack.back());
}

void glPopMatrix(void)
{
    if (gl_compiling()) {
        gl_record(OP_POP_MATRIX, nullptr, 0);
        return;
    }
    std::vector<Matrix4>& stack = gl_current_stack();
    if (stack.size() <= 1) {
        gl_set_error(GL_STACK_UNDERFLOW);
        return;
    }
    // Popping brings a different matrix to the top, so the batch is drawn first, but only once the
    // pop is known to succeed.
    gl_flush_batch();
    stack.pop_back();
}

void glMultMatrixf(const GLfloat* m)
{
    if (gl_compiling()) {
        gl_record(OP_MULT_MATRIX, m, 16);
        return;
    }
    Matrix4 r;
    memcpy(r.m, m, 64);
    multiply_current(r);
}

void glMultMatrixd(const GLdouble* m)
{
    float f[16];
    for (int i = 0; i < 16; i++) f[i] = (float)m[i];
    // Recording is left to glMultMatrixf, which sees the values already narrowed to float.
    glMultMatrixf(f);
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    if (gl_compiling()) {
        const float f[4] = {angle, x, y, z};
        gl_record(OP_ROTATE, f, 4);
        return;
    }
    // The formula below holds only for an axis of length 1, so the caller's axis is scaled to that
    // first.
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0f) return;  // no axis: OpenGL leaves the matrix
    x /= length;
    y /= length;
    z /= length;
    const float radians = angle * (float)M_PI / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float t = 1.0f - c;
    Matrix4 r;
    // Only the upper 3 x 3 is filled, the rest staying identity. For 90 degrees about z, c is
    // about 0 and s about 1, so m[1] = 1 and m[4] = -1: the x axis turns to y.
    r.m[0] = x * x * t + c;
    r.m[1] = y * x * t + z * s;
    r.m[2] = x * z * t - y * s;
    r.m[4] = x * y * t - z * s;
    r.m[5] = y * y * t + c;
    r.m[6] = y * z * t + x * s;
    r.m[8] = x * z * t + y * s;
    r.m[9] = y * z * t - x * s;
    r.m[10] = z * z * t + c;
    multiply_current(r);
}

void glScalef(GLfloat x, GLfloat y, GLfloat z)
{
    if (gl_compiling()) {
        const float f[3] = {x, y, z};
        gl_record(OP_SCALE, f, 3);
        return;
    }
    Matrix4 r;
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    multiply_current(r);
}

void glScaled(GLdouble x, GLdouble y, GLdouble z)
{
    glScalef((float)x, (float)y, (float)z);
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    if (gl_compiling()) {
        const float f[3] = {x, y, z};
        gl_record(OP_TRANSLATE, f, 3);
        return;
    }
    Matrix4 r;
    // The move sits in the fourth column, elements 12 to 14.
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    multiply_current(r);
}

void glTranslated(GLdouble x, GLdouble y, GLdouble z)
{
    glTranslatef((float)x, (float)y, (float)z);
}

void glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val)
{
    // Equal bounds would divide by zero below.
    if (left == right || bottom == top || near_val == far_val) {
        gl_set_error(GL_INVALID_VALUE);
        return;
    }
    Matrix4 r;
    // Worked out in double and narrowed at the end. For left 0 and right 640, m[0] = 2 / 640 =
    // 0.003125 and m[12] = -1, so x = 0 goes to -1 and x = 640 to 1.
    r.m[0] = (float)(2.0 / (right - left));
    r.m[5] = (float)(2.0 / (top - bottom));
    r.m[10] = (float)(-2.0 / (far_val - near_val));
    r.m[12] = (float)(-(right + left) / (right - left));
    r.m[13] = (float)(-(top + bottom) / (top - bottom));
    r.m[14] = (float)(-(far_val + near_val) / (far_val - near_val));
    multiply_current(r);
}

void glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val)
{
    // Both distances must be positive as well as different, because the perspective division is by
    // the distance from the eye.
    if (near_val <= 0.0 || far_val <= 0.0 || left == right || bottom == top || near_val == far_val) {
        gl_set_error(GL_INVALID_VALUE);
        return;
    }
    Matrix4 r;
    r.m[0] = (float)(2.0 * near_val / (right - left));
    r.m[5] = (float)(2.0 * near_val / (top - bottom));
    r.m[8] = (float)((right + left) / (right - left));
    r.m[9] = (float)((top + bottom) / (top - bottom));
    r.m[10] = (float)(-(far_val + near_val) / (far_val - near_val));
    // Makes the clip w equal to -z, and clearing m[15] below removes the identity's 1 from it.
    // With near 1 and far 3, m[10] = -2 and m[14] = -3: z = -1 gives -1 / 1 = -1, and z = -3 gives
    // 3 / 3 = 1.
    r.m[11] = -1.0f;
    r.m[14] = (float)(-2.0 * far_val * near_val / (far_val - near_val));
    r.m[15] = 0.0f;
    multiply_current(r);
}

}  // extern "C"
