# The EMF and WMF reader: bytes in, a checked display list out.
swivlet_library(swivlet_metafile EXPORT_NAME metafile SOURCES ${CMAKE_CURRENT_LIST_DIR}/Metafile.cpp
  PUBLIC_LIBS swivlet_rtl)
