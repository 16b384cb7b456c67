kelo_add_fuzz(summary_page kelo_mail)
