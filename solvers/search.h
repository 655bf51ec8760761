// The search of the program: each program's main source defines it.
#pragma once

void find_balance_index();
