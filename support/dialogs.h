// Desktop dialogs borrowed from zenity (or kdialog when zenity is missing), and xmessage for
// message boxes, started directly with an argument vector. Both block the calling thread while open; in
// headless mode they answer at once with their default and start nothing.
#pragma once

// One line of text: the typed answer with its line feed, the default when headless,
// or an empty text when cancelled or no dialog program is installed. Never null;
// the buffer is overwritten by the next call.
const char* prompt(const char* title, const char* question, const char* default_answer);

// A folder chosen by the user, starting in the working directory; null when cancelled,
// headless or without a dialog program. Valid until the next call.
const char* app_selectfolder(const char* title);

// A message box through xmessage, for a window backend whose own box cannot be shown (an X
// server without the fonts it needs); waits until it is closed. The text goes through the
// program's standard input, never its arguments, where the toolkit would take words of a
// message for options. 1 when it was shown, 0 when headless or without xmessage.
int message_dialog(const char* title, const char* text);
