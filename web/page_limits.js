// The libraries the page is built without, as the board's code meets them.
// libsndfile: no sound file opens, and its error says why; the readers turn
// that into "FILE: ..." as for any unreadable file. zlib: only the runner's
// written outputs (audio.png, videos) compress, which the page never makes.
// libsamplerate: it resamples only sound files.
mergeInto(LibraryManager.library, {
  $noLibrary: function(name) {
    abort(name + ' is not in the page\'s build');
  },
  sf_open: function() { return 0; },
  sf_strerror__deps: ['malloc'],
  sf_strerror: function() {
    if (!_sf_strerror.text) {
      var text = 'sound files are not read in the page (it is built without libsndfile)';
      var size = lengthBytesUTF8(text) + 1;
      _sf_strerror.text = _malloc(size);
      stringToUTF8(text, _sf_strerror.text, size);
    }
    return _sf_strerror.text;
  },
  sf_close__deps: ['$noLibrary'],
  sf_close: function() { noLibrary('libsndfile'); },
  sf_error__deps: ['$noLibrary'],
  sf_error: function() { noLibrary('libsndfile'); },
  sf_readf_short__deps: ['$noLibrary'],
  sf_readf_short: function() { noLibrary('libsndfile'); },
  sf_readf_double__deps: ['$noLibrary'],
  sf_readf_double: function() { noLibrary('libsndfile'); },
  src_new__deps: ['$noLibrary'],
  src_new: function() { noLibrary('libsamplerate'); },
  src_delete__deps: ['$noLibrary'],
  src_delete: function() { noLibrary('libsamplerate'); },
  src_process__deps: ['$noLibrary'],
  src_process: function() { noLibrary('libsamplerate'); },
  src_reset__deps: ['$noLibrary'],
  src_reset: function() { noLibrary('libsamplerate'); },
  src_strerror__deps: ['$noLibrary'],
  src_strerror: function() { noLibrary('libsamplerate'); },
  crc32__deps: ['$noLibrary'],
  crc32: function() { noLibrary('zlib'); },
  compressBound__deps: ['$noLibrary'],
  compressBound: function() { noLibrary('zlib'); },
  compress2__deps: ['$noLibrary'],
  compress2: function() { noLibrary('zlib'); },
});
