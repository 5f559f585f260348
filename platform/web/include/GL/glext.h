// The one constant beyond OpenGL 1.1 the show names, for the browser build.
#ifndef ZIRN_WEB_GLEXT_H
#define ZIRN_WEB_GLEXT_H
#include <GL/gl.h>
#define GL_BGR 0x80E0
#define GL_BGRA 0x80E1
#endif
