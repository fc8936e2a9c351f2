// A file beside the layers, in none of them.
#pragma once
