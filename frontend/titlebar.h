// The window title: the product, the model and the file in use.
#pragma once

// "16", "48", "128", "+2", "+2A" or "+3" for the current model; "" for any other value.
const char* model_name();
// Sets the title for the file at path (null or "" for none): "Orvantic 48 - Manic.tap", or the
// program's own name in player mode. Leaves the window alone when the title is already that.
void titlebar(const char* path);
