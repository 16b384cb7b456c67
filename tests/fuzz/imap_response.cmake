kelo_add_fuzz(imap_response kelo_net)
