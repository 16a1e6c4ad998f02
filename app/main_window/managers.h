#pragma once
// The objects the main window owns for its whole life. Each is created at start-up and freed at
// close in a fixed order: the send queue's panel manager and the page thumbnails.
#include "app/sending/send_queue.h"
#include "app/documents/thumbnails.h"
