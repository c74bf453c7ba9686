/* velaxis_gui.h as a C compiler reads it: a GUI in C (or any language's C binding) includes it. */
#include "guikit/velaxis_gui.h"

int vx_gui_c_header_next_step(void) {
  vx_gui_answer* none = NULL;
  return (int)vx_gui_answer_next_step(none);
}
