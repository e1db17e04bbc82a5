# Every harness: harness/fuzz_<name>.cpp with its seeds in corpus/<name>.
set(VANTLE_FUZZ_HARNESSES
    json records imap mail_text voice_cmd sync
    config update ai sync_wire projects shots voice_answer)
