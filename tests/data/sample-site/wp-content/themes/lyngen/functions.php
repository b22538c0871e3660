<?php
add_action( 'wp_enqueue_scripts', function () {
	wp_enqueue_style( 'lyngen', get_stylesheet_uri() );
} );
