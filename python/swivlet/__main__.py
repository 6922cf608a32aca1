"""python3 -m swivlet batch SRC... --out-dir DIR --angle A [...]"""

import sys

from ._batch import main

sys.exit(main(sys.argv[1:]))
